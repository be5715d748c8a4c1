// Drives CKaldo from the command line for the Python oracle (kaldo_oracle.py):
//   kaldo_oracle_tool build HOST [NAME=SOURCE | +NAME]...
//   kaldo_oracle_tool export HOST DIR NAME OUT
// "build" opens HOST without data, imports each SOURCE under NAME into the root (with
// its last-write time and size, as the updater builder does) or adds an empty NAME,
// and saves. "export" opens HOST with data and writes the file's bytes to OUT.

#include "archive/host_path.h"
#include "archive/kaldo.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

int Build(const std::string& host, int count, char** items) {
    tarnwick::CKaldo archive;
    const int opened = archive.Open(host, true);
    if (opened != 0 && opened != 2) {
        std::cerr << "open " << host << ": " << opened << '\n';
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        const std::string item = items[i];
        int result = 0;
        if (item.starts_with('+')) {
            result = archive.AddEmptyFile("\\", item.substr(1));
        } else {
            const auto eq = item.find('=');
            const std::string name = item.substr(0, eq);
            const std::string source = eq == std::string::npos ? name : item.substr(eq + 1);
            const auto info = tarnwick::GetFileInfo(source);
            result = archive.ImportFile("\\", source, name, info.Time, false, info.Size);
        }
        if (result != 0) {
            std::cerr << "adding " << item << ": " << result << '\n';
            return 1;
        }
    }
    const int saved = archive.Save();
    if (saved != 0) {
        std::cerr << "save: " << saved << '\n';
        return 1;
    }
    return 0;
}

int Export(const std::string& host, const std::string& dir, const std::string& name,
           const std::string& out) {
    tarnwick::CKaldo archive;
    const int opened = archive.Open(host, false);
    if (opened != 0) {
        std::cerr << "open " << host << ": " << opened << '\n';
        return 1;
    }
    const auto bytes = archive.ExportFile(dir, name);
    if (!bytes) {
        std::cerr << "no file " << dir << " " << name << '\n';
        return 1;
    }
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
    return file ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "build" && argc >= 3) {
        return Build(argv[2], argc - 3, argv + 3);
    }
    if (command == "export" && argc == 6) {
        return Export(argv[2], argv[3], argv[4], argv[5]);
    }
    std::cerr << "usage: kaldo_oracle_tool build HOST [NAME=SOURCE | +NAME]...\n"
                 "       kaldo_oracle_tool export HOST DIR NAME OUT\n";
    return 2;
}
