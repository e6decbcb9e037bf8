// Where a desktop that accepts offers by itself ("vezdesk serve") saves one:
// never over a file that is not this very one. The offered name when nothing
// is there, or when what is there is this file, whole or in part (receiving it
// again resumes); otherwise the first free "name (1).ext", "name (2).ext", ...
#pragma once

#include <string>

#include "base/result.hpp"
#include "desk/file_access.hpp"
#include "desk/file_descriptor.hpp"

namespace vez::desk {

// Names tried before the offer is given up: a folder holding this many
// different files of one name is a mistake, not a wish.
inline constexpr int kMaxReceiveNames = 1000;

// "a.txt", 2 -> "a (2).txt"; "archive.tar.gz" keeps ".gz"; "a" -> "a (2)";
// a leading dot is part of the name (".profile" -> ".profile (2)").
std::string numberedName(const std::string& name, int n);

// True when every slice of path is either the offer's bytes (by hash) or not
// written yet (zeros, or beyond the file's end), and path is no longer than
// the offer: receiving into it changes nothing that another file owns.
bool holdsPartOf(FileAccess& files, const std::string& path, const FileDescriptor& offer);

// dir/<name> as above; an error when no name is free.
base::Result<std::string> receiveTarget(FileAccess& files, const std::string& dir,
                                        const FileDescriptor& offer);

}  // namespace vez::desk
