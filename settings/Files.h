// The ways this folder's files are written: folders made for their owner alone, and a file replaced in one
// step.
#pragma once

#include <sys/types.h>

#include <string>

namespace tarvimo::settings {

// "`what` `path`: " and the reason errno gives.
std::string Reason(const std::string& what, const std::string& path);

// Makes `folder` and the folders above it that are missing, each for its owner alone (mode 0700).
bool MakeFolders(const std::string& folder, std::string& error);

// Replaces the file at `path` with `text` in one step: a reader sees the old file or the new one, and a
// crash leaves one of them, never a part. A symbolic link at `path` is replaced, never written through.
bool ReplaceFile(const std::string& path, const std::string& text, mode_t mode, std::string& error);

} // namespace tarvimo::settings
