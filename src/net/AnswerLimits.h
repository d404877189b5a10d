#pragma once

#include <QtGlobal>

#include <chrono>

namespace halvane {

// How long a request may take as a whole and how large its answer may grow,
// besides the transfer timeout that only catches a connection without any
// progress. Past either limit the transfer is aborted and the caller gets a
// TransportError (TransportError::answerTooLarge / answerTooSlow).
struct AnswerLimits {
    qint64 maxBodyBytes = 0;
    // From the request's start to its last byte, redirects included.
    std::chrono::milliseconds deadline{0};

    // Token answers are a few kilobytes of JSON: 1 MiB and 90 s (one full
    // transfer timeout of 60 s and half as much again) are far beyond any
    // real one.
    static AnswerLimits tokenEndpoint();
    // The backend API's bodies are shown only in part but are held whole:
    // 64 MiB covers any listing the service sends with room to spare while
    // keeping the text (twice the bytes as UTF-16) well inside a desktop's
    // memory; 120 s lets that size arrive over a link of about 5 Mbit/s.
    static AnswerLimits api();

    static constexpr qint64 mebibyte = qint64(1) << 20;
};

} // namespace halvane
