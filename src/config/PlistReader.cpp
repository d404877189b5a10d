#include "config/PlistReader.h"

#include <QFile>

#include <plist/plist.h>

#include <cstdlib>

namespace halvane {

namespace {
// Property lists here are a few hundred bytes; a cap keeps a stray large file
// from being read whole into memory.
constexpr qint64 maxPlistBytes = 4 * 1024 * 1024;
} // namespace

PlistDictionary parsePlistDictionary(const QByteArray& bytes)
{
    PlistDictionary result;
    if (bytes.isEmpty() || bytes.size() > maxPlistBytes)
        return result;
    plist_t root = nullptr;
    // plist_from_memory tells the binary form ("bplist00") from XML itself.
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root)
        return result;
    if (plist_get_node_type(root) == PLIST_DICT) {
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(root, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(root, it, &key, &value);
            if (!key)
                break;
            PlistValue entry;
            if (value && plist_get_node_type(value) == PLIST_STRING) {
                char* text = nullptr;
                plist_get_string_val(value, &text);
                if (text) {
                    entry.isText = true;
                    entry.text = QString::fromUtf8(text);
                    free(text);
                }
            }
            result.insert(QString::fromUtf8(key), entry);
            free(key);
        }
        free(it);
    }
    plist_free(root);
    return result;
}

PlistDictionary readPlistDictionaryFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (file.size() > maxPlistBytes)
        return {};
    return parsePlistDictionary(file.readAll());
}

} // namespace halvane
