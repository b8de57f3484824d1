// Inputs that once crashed, hung or ate gigabytes (most found by the fuzzers),
// kept in tests/regressions/<format>/. Beside each input <name> lies
// <name>.expected: lines starting with "#" tell what the input once did, the
// other line is the error text, or a part of it, that loading the input through
// the normal path (LoadBitmapFromFile) must fail with. A new folder or file is
// picked up without editing this test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/errors.h"
#include "imaging/loading.h"

namespace tamblor {
namespace {

const std::filesystem::path& Root() {
    static const std::filesystem::path root = std::filesystem::path(TAMBLOR_SOURCE_DIR) / "tests/regressions";
    return root;
}

constexpr const char* kExpected = ".expected";

bool IsExpectation(const std::filesystem::path& path) { return path.extension() == kExpected; }

struct Regression {
    std::string format;  // the folder
    std::filesystem::path input;
};

// Every input in every format folder, in name order.
std::vector<Regression> Inputs() {
    std::vector<Regression> inputs;
    std::error_code error;
    for (const auto& folder : std::filesystem::directory_iterator(Root(), error)) {
        if (!folder.is_directory()) continue;
        for (const auto& file : std::filesystem::directory_iterator(folder.path()))
            if (file.is_regular_file() && !IsExpectation(file.path()))
                inputs.push_back({folder.path().filename().string(), file.path()});
    }
    std::sort(inputs.begin(), inputs.end(), [](const Regression& a, const Regression& b) { return a.input < b.input; });
    return inputs;
}

// The expected text: the one line of the file that is not a "#" note.
std::string ReadExpectation(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string expected, line;
    int lines = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        expected = line;
        ++lines;
    }
    return lines == 1 ? expected : std::string();
}

std::filesystem::path ExpectationOf(const std::filesystem::path& input) {
    return std::filesystem::path(input.string() + kExpected);
}

class RegressionInput : public testing::TestWithParam<Regression> {};

TEST_P(RegressionInput, FailsWithItsExpectedMessage) {
    const Regression& regression = GetParam();
    const std::filesystem::path expectation = ExpectationOf(regression.input);
    ASSERT_TRUE(std::filesystem::is_regular_file(expectation)) << "no " << expectation << " beside the input";
    const std::string expected = ReadExpectation(expectation);
    ASSERT_FALSE(expected.empty()) << expectation << " must hold exactly one line of expected text";
    try {
        LoadBitmapFromFile(regression.input);
        ADD_FAILURE() << regression.input << " loaded; expected an error with \"" << expected << "\"";
    } catch (const Exception& error) {
        EXPECT_THAT(error.what(), testing::HasSubstr(expected)) << regression.input;
    }
}

// "metafile/slow-691-bytes.wmf" -> "metafile_slow_691_bytes_wmf"
std::string TestName(const testing::TestParamInfo<Regression>& info) {
    std::string name = info.param.format + "_" + info.param.input.filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Regressions, RegressionInput, testing::ValuesIn(Inputs()), TestName);

// The walk itself: the folder is there, no format folder is empty and no
// expectation has lost its input (a renamed input would otherwise drop out
// of the test unnoticed).
TEST(Regressions, EveryFolderHoldsInputsAndEveryExpectationItsInput) {
    ASSERT_TRUE(std::filesystem::is_directory(Root())) << Root();
    int folders = 0;
    for (const auto& folder : std::filesystem::directory_iterator(Root())) {
        if (!folder.is_directory()) {
            ADD_FAILURE() << folder.path() << ": only format folders belong in " << Root();
            continue;
        }
        ++folders;
        int inputs = 0;
        for (const auto& file : std::filesystem::directory_iterator(folder.path())) {
            if (!IsExpectation(file.path())) {
                ++inputs;
                continue;
            }
            std::filesystem::path input = file.path();
            input.replace_extension();
            EXPECT_TRUE(std::filesystem::is_regular_file(input)) << file.path() << " has no input beside it";
        }
        EXPECT_GT(inputs, 0) << folder.path() << " holds no input";
    }
    EXPECT_GT(folders, 0);
}

}  // namespace
}  // namespace tamblor
