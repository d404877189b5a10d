/*
 * Builds the user-facing text of a sign-in sheet error: the code picks a translated sentence, and
 * the detail the error was made with follows as it stands, untranslated.
 */
#include "platform/SignInSheet.h"

#include <QCoreApplication>

namespace halvane {

QString SignInSheetError::localizedDescription() const
{
    QString text;
    switch (m_code) {
    case canceledLogin:
        text = QCoreApplication::translate("SignInSheetError", "The sign-in window was closed.");
        break;
    case presentationContextInvalid:
        text = QCoreApplication::translate("SignInSheetError",
                                           "The sign-in window could not be shown over the application window.");
        break;
    case engineFailed:
        text = QCoreApplication::translate("SignInSheetError", "The embedded browser failed.");
        break;
    case pageLoadFailed:
        text = QCoreApplication::translate("SignInSheetError", "The sign-in page could not be loaded.");
        break;
    case certificateRefused:
        if (m_host.isEmpty())
            text = QCoreApplication::translate("SignInSheetError", "The sign-in page's certificate was refused.");
        else
            text = QCoreApplication::translate("SignInSheetError", "The certificate of %1 was refused.").arg(m_host);
        break;
    }
    // Appended after the host has been put in, so a "%1" inside the detail is never taken for a
    // placeholder. Host "localhost" and detail "Expired." give "The certificate of localhost was
    // refused. Expired."
    if (!m_detail.isEmpty())
        text += u' ' + m_detail;
    return text;
}

} // namespace halvane
