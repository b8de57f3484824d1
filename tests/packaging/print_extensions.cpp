// Prints the file extensions the program accepts as image files, one per line,
// for the test of the desktop entry's MIME types.
#include <cstdio>
#include <string>

#include "imaging/format_table.h"

int main() {
    const std::string mask = tamblor::ImageFileMask();  // "*.avif;...;*.png;*.gif;..."
    size_t start = 0;
    while (start <= mask.size()) {
        size_t end = mask.find(';', start);
        if (end == std::string::npos) end = mask.size();
        const std::string item = mask.substr(start, end - start);
        if (item.rfind("*.", 0) == 0) std::printf("%s\n", item.c_str() + 2);
        start = end + 1;
    }
    return 0;
}
