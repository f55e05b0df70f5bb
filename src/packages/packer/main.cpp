// orvpack: packs a folder into a package store.
//
//   orvpack [--key=TEXT | --key-file=FILE] <folder> <store>
//
// --key-file reads the key from the file's first line (keeps it off the command line, where
// other users of the machine can see it). Without a key, or with an empty one (an empty key
// file), the store is a plain SQLite file.
#include <cstdio>
#include <fstream>
#include <string>

#include "packages/packer/store_writer.h"

namespace {

int Usage() {
  fprintf(stderr, "usage: orvpack [--key=TEXT | --key-file=FILE] <folder> <store>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string key;
  std::string positional[2];
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--key=", 0) == 0) {
      key = arg.substr(6);
    } else if (arg.rfind("--key-file=", 0) == 0) {
      // An empty file is an empty key: a plain store.
      std::ifstream in(arg.substr(11));
      if (!in) {
        fprintf(stderr, "orvpack: cannot read the key file %s\n", arg.substr(11).c_str());
        return 1;
      }
      key.clear();
      std::getline(in, key);
    } else if (count < 2) {
      positional[count++] = arg;
    } else {
      return Usage();
    }
  }
  if (count != 2) return Usage();
  try {
    const int files = packer::PackFolder(positional[0], positional[1], key);
    printf("orvpack: %d files into %s\n", files, positional[1].c_str());
  } catch (const std::exception& e) {
    fprintf(stderr, "orvpack: %s\n", e.what());
    return 1;
  }
  return 0;
}
