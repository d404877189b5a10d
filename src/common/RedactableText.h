#pragma once

#include <QList>
#include <QString>

namespace halvane {

// A message that is shown whole on screen but whose parts taken from another
// party's answer (an error body, an OAuth error from a token endpoint) reach
// a log line only as "<private>": a server that echoes its input could
// otherwise put a code or a verifier into the journal.
class RedactableText {
public:
    RedactableText() = default;
    // All of it ours: logged as it is.
    explicit RedactableText(QString text) { appendPublic(std::move(text)); }

    RedactableText& appendPublic(QString text)
    {
        m_parts.append({std::move(text), false});
        return *this;
    }
    RedactableText& appendPrivate(QString text)
    {
        m_parts.append({std::move(text), true});
        return *this;
    }

    // The whole text, for the screen.
    QString text() const
    {
        QString out;
        for (const Part& part : m_parts)
            out += part.text;
        return out;
    }
    // The text for a log line: each private part is "<private>".
    QString redacted() const
    {
        QString out;
        for (const Part& part : m_parts)
            out += part.isPrivate ? QStringLiteral("<private>") : part.text;
        return out;
    }
    bool isEmpty() const { return text().isEmpty(); }

private:
    struct Part {
        QString text;
        bool isPrivate = false;
    };
    QList<Part> m_parts;
};

} // namespace halvane
