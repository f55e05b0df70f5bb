#pragma once
// Writes package stores: a keyed SQLCipher database with the table "Archive", each file cut
// into numbered 1 MiB chunks under its path inside the package ('\' separated). Used by the
// packing tool at build time; the program itself never writes a store.
#include <stdexcept>
#include <string>

namespace packer {

struct PackError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Packs every regular file under `folder` (recursively, in name order) into a new store at
// `store`, replacing it only once the new one is complete. An empty key writes a plain store.
// Returns the number of files packed; throws PackError.
int PackFolder(const std::string& folder, const std::string& store, const std::string& key);

}  // namespace packer
