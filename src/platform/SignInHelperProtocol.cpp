#include "platform/SignInHelperProtocol.h"

#include <QJsonDocument>
#include <QStandardPaths>

namespace halvane::SignInHelperProtocol {

QByteArray encode(const QJsonObject& message)
{
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QJsonObject> decode(const QByteArray& line)
{
    if (line.size() > maxLineLength)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject message = document.object();
    if (!message.value(QStringLiteral("type")).isString())
        return std::nullopt;
    return message;
}

void LineBuffer::append(const QByteArray& bytes)
{
    if (m_overflowed)
        return;
    m_pending += bytes;
    // A line still open past the limit can never become valid.
    const qsizetype newline = m_pending.lastIndexOf('\n');
    if (m_pending.size() - (newline + 1) > maxLineLength)
        m_overflowed = true;
}

std::optional<QByteArray> LineBuffer::takeLine()
{
    const qsizetype newline = m_pending.indexOf('\n');
    if (newline < 0)
        return std::nullopt;
    QByteArray line = m_pending.left(newline);
    m_pending.remove(0, newline + 1);
    if (line.size() > maxLineLength) {
        m_overflowed = true;
        m_pending.clear();
        return std::nullopt;
    }
    return line;
}

QString profileStoragePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
         + QStringLiteral("/halvane-desktop/webengine");
}

} // namespace halvane::SignInHelperProtocol
