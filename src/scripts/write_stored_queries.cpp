// Build tool: writes the script's stored query files into a directory, from
// the program's own texts, so an installation ships exactly what the program
// would otherwise write itself.
#include <fstream>
#include <iostream>

#include "cmpfixed.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: write_stored_queries DIR\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    for (const auto& [name, text] : dircomp::cmpfixed_stored_queries()) {
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out.flush()) {
            std::cerr << "write_stored_queries: cannot write " << (dir / name).string() << "\n";
            return 1;
        }
    }
    return 0;
}
