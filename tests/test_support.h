// Helpers shared by the library tests: fixture paths, scratch folders, hashes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/bitmap.h"

namespace tamblor::test {

// A file made by tests/fixtures/make-fixtures.sh.
std::filesystem::path Fixture(const std::string& name);
// A fresh, empty folder for one test, removed at the end of the test program.
std::filesystem::path ScratchDir(const std::string& name);
std::vector<uint8_t> ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// FNV-1a over the visible pixel bytes of every row (padding left out), as hex.
std::string PixelHash(const Bitmap& bitmap);
// Runs a shell command; returns its exit status.
int Run(const std::string& command);

}  // namespace tamblor::test
