#pragma once
// The fenced code blocks of a Markdown page, for tests that run the examples of the docs.
// A block opens with ``` and its info ("js example", "cpp hello_plugin.cpp") and ends with ```.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct DocBlock {
  std::string language;  // first word of the info
  std::string tag;       // the rest of the info
  std::string text;      // the lines between the fences, each with its line feed
};

inline std::vector<DocBlock> ReadDocBlocks(const std::string& path) {
  std::ifstream in(path);
  std::vector<DocBlock> blocks;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("```", 0) == 0) {
      inside = !inside;
      if (inside) {
        std::istringstream info(line.substr(3));
        DocBlock block;
        info >> block.language;
        std::getline(info >> std::ws, block.tag);
        blocks.push_back(block);
      }
      continue;
    }
    if (inside) blocks.back().text += line + "\n";
  }
  return blocks;
}

// The first block of that language and tag; empty when there is none.
inline DocBlock FindDocBlock(const std::vector<DocBlock>& blocks, const std::string& language,
                             const std::string& tag) {
  for (const DocBlock& block : blocks) {
    if (block.language == language && block.tag == tag) return block;
  }
  return {};
}
