/*
 * Keeps published programs as files and, for each program name, a small index describing the
 * newest version. A publication is checked in two steps: name, version, signature and note from
 * its first message, then the hash of the collected bytes. Only then does store write the program
 * file and, unless a newer version is listed, the index. A check request reads that index and adds
 * the name and the download address. Names and versions become parts of file paths, so they must
 * pass validation before any path is built.
 */
#include "update_store.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "base/logger.hpp"
#include "cryption/base64.hpp"
#include "platform/posix/posix_files.hpp"
#include "updatetools/publish_note.hpp"
#include "updatetools/signature.hpp"
#include "updatetools/version.hpp"

namespace vez::servers {

namespace {

constexpr std::size_t kMaxNameLength = 128;
// checkFirst compares just the length with this; the value itself is checked once all bytes have
// arrived.
constexpr std::size_t kHashTextLength = 44;
constexpr unsigned kProgramFileMode = 0644;

// Refusing a leading dot rules out the folder names . and .. as well as hidden files. Neither
// caller allows a slash, so an accepted text stays a single path component.
bool allOf(const std::string& text, bool (*allowed)(char)) {
  return !text.empty() && text.size() <= kMaxNameLength && text.front() != '.' &&
         std::all_of(text.begin(), text.end(), allowed);
}

// Writes under a temporary name in the same folder, then renames: readers see
// the old file or the whole new one.
base::Status writeAtomically(const std::string& path, base::ByteView data, unsigned mode) {
  // The process id keeps two processes apart. Within one process, the lock held by store keeps two
  // writers from sharing a temporary name.
  const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
  platform::PosixFiles files;
  if (auto st = files.write(temporary, data, mode); !st) return st;
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    (void)files.remove(temporary);
    return base::makeError("cannot rename " + temporary + " to " + path);
  }
  return base::okStatus();
}

// One field per line, in the order parseIndex reads them. The signature and note are raw bytes
// that could contain a newline, so they are stored as base64. The program name is left out because
// it is the file's name.
std::string indexText(const updatetools::ProgramInfo& info) {
  return info.Version + "\n" + info.ProgramHash + "\n" + cryption::Base64Encode(info.SignData) + "\n" +
         cryption::Base64Encode(info.PublishNote) + "\n";
}

base::Result<updatetools::ProgramInfo> parseIndex(const std::string& text) {
  std::istringstream in(text);
  updatetools::ProgramInfo info;
  std::string sign;
  // The first three lines are required; with fewer, the index counts as damaged.
  if (!std::getline(in, info.Version) || !std::getline(in, info.ProgramHash) || !std::getline(in, sign)) {
    return base::makeError("damaged index");
  }
  auto bytes = cryption::Base64Decode(sign);
  if (!bytes) return base::makeError("damaged index: " + bytes.message());
  info.SignData = std::move(*bytes);
  // An index written before notes were kept has no fourth line: its offer
  // goes out without a note, and the programs refuse it.
  std::string note;
  if (std::getline(in, note)) {
    auto noteBytes = cryption::Base64Decode(note);
    if (!noteBytes) return base::makeError("damaged index: " + noteBytes.message());
    info.PublishNote = std::move(*noteBytes);
  }
  return info;
}

}  // namespace

bool validProgramName(const std::string& name) {
  return allOf(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

// 1.2.0 passes, while v1.2 and 1.2-rc do not. The empty text fails too.
bool validVersion(const std::string& version) {
  return allOf(version, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Creates both folders up front, as the later writes expect them to exist.
base::Result<std::unique_ptr<UpdateStore>> UpdateStore::open(UpdateStoreOptions options) {
  platform::PosixFiles files;
  for (const char* sub : {"/programs", "/latest"}) {
    const std::string dir = options.dataDir + sub;
    if (auto st = files.makeDirs(dir, 0755); !st)
      return base::makeError("cannot create " + dir + ": " + st.message());
  }
  return std::unique_ptr<UpdateStore>(new UpdateStore(std::move(options)));
}

// Takes no lock: the index is replaced by a rename, so a read during a publication gets the old or
// the new one complete. The file is read on each call, so a new version is offered at once.
base::Result<updatetools::ProgramInfo> UpdateStore::onCheckProgram(const std::string& programID) {
  // The name comes from the request and is about to become a path.
  if (!validProgramName(programID)) return base::makeError("not a program name");
  platform::PosixFiles files;
  auto text = files.read(options_.dataDir + "/latest/" + programID);
  // Any read error gets this answer, not only a missing file.
  if (!text) return base::makeError("nothing published for " + programID);
  auto info = parseIndex(base::toString(*text));
  if (!info) return info.error();
  info->ProgramID = programID;
  // Built on each request and not stored, so programs published earlier follow a changed download
  // host.
  info->DownloadURL = updatetools::downloadUrl(options_.downloadHost, programID, info->Version);
  return info;
}

// Runs from the cheap form checks to the signatures. Both signatures are checked against the
// configured public key, and the note must match this name, version and hash, so a signed hash
// cannot be offered under another name or version.
base::Status UpdateStore::checkFirst(const updatetools::ProgramInfo& first) const {
  if (!validProgramName(first.ProgramID)) return base::makeError("the program name is not acceptable");
  if (!validVersion(first.Version)) return base::makeError("the version must be dotted decimal");
  if (first.ProgramHash.size() != kHashTextLength)
    return base::makeError("the program hash is not a SHA-256 text");
  if (auto st = updatetools::CheckProgramSign(first.ProgramHash, first.SignData, options_.publicKeyPem);
      !st) {
    return base::makeError("not signed by this server's publisher: " + st.message());
  }
  // The signature above covers the bytes only; the note says as what they were published.
  return updatetools::CheckPublishNote(first.PublishNote, {first.ProgramID, first.Version, first.ProgramHash},
                                       options_.publicKeyPem);
}

// next fills in one message and returns false at the end. Name, version, hash and signatures are
// taken from the first message alone; later ones contribute only their ProgramData.
base::Result<bool> UpdateStore::onPublishProgram(const std::function<bool(updatetools::ProgramInfo&)>& next) {
  updatetools::ProgramInfo first;
  if (!next(first)) return base::makeError("empty publication");
  // A stranger is refused before any of its bytes are kept.
  if (auto st = checkFirst(first); !st) {
    base::logItems("publication of", first.ProgramID, first.Version, "refused:", st.message());
    return st.error();
  }
  // Takes just the bytes out of first; its other fields are still needed for the hash check, the
  // log and store.
  base::Bytes program = std::move(first.ProgramData);
  if (program.size() > options_.maxProgramBytes)
    return base::makeError("the program is larger than this server's limit");
  updatetools::ProgramInfo piece;
  while (next(piece)) {
    // Tested before appending, so the buffer never grows past the limit. With a limit of 100 and
    // 90 bytes held, a piece of 15 is refused, while one of 10 still fits.
    if (program.size() + piece.ProgramData.size() > options_.maxProgramBytes) {
      return base::makeError("the program is larger than this server's limit of " +
                             std::to_string(options_.maxProgramBytes) + " bytes");
    }
    program.insert(program.end(), piece.ProgramData.begin(), piece.ProgramData.end());
  }
  // The signature was checked against the hash, not the bytes. This comparison ties the received
  // bytes to it, so it must come before store.
  if (updatetools::ProgramHash(program) != first.ProgramHash) {
    base::logItems("publication of", first.ProgramID, first.Version,
                   "refused: the bytes do not match the hash");
    return base::makeError("the program bytes do not match the signed hash");
  }
  if (auto st = store(first, program); !st) {
    base::logItems("publication of", first.ProgramID, first.Version, "failed:", st.message());
    return st.error();
  }
  return true;
}

base::Status UpdateStore::store(const updatetools::ProgramInfo& first, const base::Bytes& program) {
  // Held across reading and replacing the index; otherwise two publications could both compare
  // with the old version and the lower one might be written last.
  std::lock_guard lock(mutex_);
  // Program tool in version 1.2 becomes tool-1.2, so versions lie side by side. It is written
  // before the index, so the index does not name a file that is not there yet.
  const std::string file = programsDir() + "/" + first.ProgramID + "-" + first.Version;
  if (auto st = writeAtomically(file, program, kProgramFileMode); !st) return st;
  const std::string index = options_.dataDir + "/latest/" + first.ProgramID;
  platform::PosixFiles files;
  if (auto current = files.read(index)) {
    auto info = parseIndex(base::toString(*current));
    // Publishing 1.2 while the index lists 1.3 keeps the new file but leaves the index alone, and
    // still counts as success. A missing or damaged index does not stop a publication; it is
    // simply replaced below.
    if (info && updatetools::compareStrVer(first.Version, info->Version) == 2) {
      base::logItems("stored", first.ProgramID, first.Version, "; the newest stays", info->Version);
      return base::okStatus();
    }
  }
  if (auto st = writeAtomically(index, base::asBytes(indexText(first)), kProgramFileMode); !st) return st;
  base::logItems("published", first.ProgramID, first.Version, program.size(), "bytes");
  return base::okStatus();
}

}  // namespace vez::servers
