// The use store: the user's use history (counts of use, collected addresses) in a file of its
// own beside the cache file, sealed with the cache's key. It is named after the user like the
// cache file, with ".use" before the extension ("<user>.use.qac"), so that whatever removes the
// user's cache files (DeleteCache, every "*.qac" of the folder) removes it too; user names hold
// no ".", so no cache file can take that name.
//
// Layout: a two-byte header length L (least significant byte first), the header line of L bytes
// "qaddbook-use\t1\r\n", then the sealed body, the history's text form (UseHistory::Serialize).
#pragma once

#include <cstddef>
#include <string>

namespace qab {

class QAddressBook;

// What is put between the user name and the extension.
extern const char* const USE_FILE_MARK;
// The largest use file read; a larger one counts as damaged.
constexpr size_t MAX_USE_FILE_BYTES = 16 * 1024 * 1024;
// The diagnostic line of a damaged use file, which is then deleted.
extern const char* const USE_FILE_DAMAGED;
extern const char* const USE_FILE_WRITE_FAILED;

// ReadUseStore and WriteUseStore of QAddressBook on the file at path.
bool ReadUseFile(QAddressBook& book, const std::string& path);
bool WriteUseFile(QAddressBook& book, const std::string& path);

}  // namespace qab
