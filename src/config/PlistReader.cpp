#include "config/PlistReader.h"

#include "common/AppIdentity.h"
#include "config/PlistShape.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <plist/plist.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace halvane {

namespace {

const Logger& configurationLog()
{
    static const Logger logger(appIdentifier(), QStringLiteral("config"));
    return logger;
}

thread_local PlistProblemCollector* activeCollector = nullptr;

void collectProblem(const QString& problem)
{
    if (activeCollector)
        activeCollector->add(problem);
}

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistNode = std::unique_ptr<void, PlistFree>;

// Only the counted accessor is used: the library's copying getters assert
// when a text holds a NUL, and a NUL makes the value no text at all.
PlistValue textValue(plist_t node)
{
    PlistValue value;
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (!text || length > uint64_t(maxPlistBytes) * 4 || std::memchr(text, 0, size_t(length)))
        return value;
    value.isText = true;
    value.text = QString::fromUtf8(text, qsizetype(length));
    return value;
}

} // namespace

PlistDictionary parsePlistDictionary(const QByteArray& bytes, const QStringList& keys, QString* problem)
{
    auto refuse = [problem](const QString& why) {
        if (problem)
            *problem = why;
        return PlistDictionary();
    };
    if (bytes.isEmpty())
        return refuse(QStringLiteral("it is empty"));
    QSet<QString> keysOfNulTexts;
    if (const std::optional<QString> shape = plistShapeProblem(bytes, &keysOfNulTexts))
        return refuse(*shape);
    plist_t parsed = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &parsed);
    const PlistNode root(parsed);
    if (!root)
        return refuse(QStringLiteral("it does not parse as a property list"));
    if (plist_get_node_type(root.get()) != PLIST_DICT)
        return refuse(QStringLiteral("its top level is not a dictionary"));

    QList<QByteArray> wanted;
    for (const QString& key : keys)
        wanted.append(key.toUtf8());
    PlistDictionary result;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(root.get(), &iterator);
    for (;;) {
        // Values only: asking for the key would copy it with the asserting
        // getter. The key node is compared in place instead; the shape check
        // has already refused top-level keys that hold a NUL.
        plist_t value = nullptr;
        plist_dict_next_item(root.get(), iterator, nullptr, &value);
        if (!value)
            break;
        const plist_t keyNode = plist_dict_item_get_key(value);
        for (qsizetype i = 0; i < wanted.size(); ++i) {
            if (keyNode && plist_key_val_compare(keyNode, wanted.at(i).constData()) == 0)
                result.insert(keys.at(i), keysOfNulTexts.contains(keys.at(i)) ? PlistValue() : textValue(value));
        }
    }
    std::free(iterator);
    return result;
}

PlistDictionary readPlistDictionaryFile(const QString& path, const QStringList& keys)
{
    QFile file(path);
    if (!file.exists())
        return {};
    auto unusable = [&path](const QString& why, const QString& onScreen) {
        configurationLog().error(QStringLiteral("%{public}s counts as empty: %{public}s"),
                                 {LogArgument::publicText(path), LogArgument::publicText(why)});
        collectProblem(onScreen);
        return PlistDictionary();
    };
    auto unreadable = [&path, &unusable](const QString& reason) {
        return unusable(QStringLiteral("it cannot be read (%1)").arg(reason),
                        QCoreApplication::translate("PlistReader", "%1 cannot be read (%2).").arg(path, reason));
    };
    // Qt opens a folder without complaint and reads nothing from it; the
    // system's own word for it is clearer than an empty file.
    if (QFileInfo(path).isDir())
        return unreadable(QString::fromLocal8Bit(std::strerror(EISDIR)));
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(file.errorString());
    // One byte over the limit is enough to know the file is too large, even
    // when its size cannot be known in advance.
    const QByteArray bytes = file.read(maxPlistBytes + 1);
    if (bytes.isEmpty() && file.error() != QFileDevice::NoError)
        return unreadable(file.errorString());
    QString problem;
    const PlistDictionary result = parsePlistDictionary(bytes, keys, &problem);
    if (!problem.isEmpty())
        return unusable(problem, QCoreApplication::translate("PlistReader", "%1 is not used: %2.").arg(path, problem));
    return result;
}

PlistProblemCollector::PlistProblemCollector()
    : m_outer(activeCollector)
{
    activeCollector = this;
}

PlistProblemCollector::~PlistProblemCollector()
{
    activeCollector = m_outer;
}

void PlistProblemCollector::add(const QString& problem)
{
    if (!m_problems.contains(problem))
        m_problems.append(problem);
}

} // namespace halvane
