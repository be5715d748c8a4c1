// convert IN OUT: reads an Intel HEX or S-record file into an image and writes it as Intel HEX.
#include "cli/cli_number.h"
#include "cli/commands.h"

#include "hexfile/hex.h"
#include "platform/path_text.h"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace tarnwick::cli {

namespace {

// Filled in while the command line is parsed and read later by RunConvert; the initial values hold
// for options that are not given.
struct TConvertOptions {
    std::string input;
    std::string output;
    std::uint32_t size = 0x100000;
    std::uint32_t limit = THexFile::DefaultAddressLimit;
};

const char* FormatName(int format) {
    switch (format) {
    case 1:
        return "Intel HEX";
    case 2:
        return "Motorola S-record";
    default:
        return "unknown";
    }
}

// The digits argument is a minimum width, padded with zeros: Hex(0x1A2B, 6) gives 0x001A2B, while
// Hex(0x1234567, 6) keeps all seven digits.
std::string Hex(std::uint64_t value, int digits) {
    std::string text(2 + 16, '\0');
    const int n = std::snprintf(text.data(), text.size(), "0x%0*llX", digits,
                                static_cast<unsigned long long>(value));
    // Cuts the text to the length snprintf reports, dropping the unused NUL characters; an error
    // gives an empty text.
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

void PrintSummary(std::ostream& out, const TConvertOptions& options, const THexFile& image) {
    std::size_t dataBytes = 0;
    // Starts one past the last byte so that the first data byte found lowers it. With data at 0x10
    // and 0x20 the range becomes 0x000010 to 0x000020; an image without data keeps the starting
    // values, the image's size and 0.
    std::size_t first = image.Bytes.size();
    std::size_t last = 0;
    for (std::size_t a = 0; a < image.Bytes.size(); ++a) {
        // 0xFF counts as empty, so a byte the input file explicitly sets to 0xFF is not counted
        // either.
        if (image.Bytes[a] != 0xFF) {
            ++dataBytes;
            first = std::min(first, a);
            last = a;
        }
    }
    out << "read " << options.input << " (" << FormatName(image.Format) << ")\n";
    if (!image.Header().empty() && image.Format == 2) {
        out << "  header: " << image.Header() << "\n";
    }
    out << "  data: " << dataBytes << " bytes other than 0xFF, from " << Hex(first, 6) << " to "
        << Hex(last, 6) << "\n";
    out << "  used pages: " << image.UsedPages << " of " << image.PageCount << " ("
        << image.MarkPageSize << " bytes each) in an image of " << Hex(image.Length, 6)
        << " bytes\n";
    out << "wrote " << (options.output == "-" ? std::string("standard output") : options.output)
        << " (Intel HEX)\n";
}

// The input is loaded completely before the output is touched, so a failed read leaves an existing
// output file as it was.
int RunConvert(const TConvertOptions& options) {
    THexFile image(options.size);
    image.AddressLimit = options.limit;
    if (LoadHex(image, PathOfUtf8(options.input)) != 0) {
        std::cerr << image.Message() << "\n";
        return 1;
    }
    if (options.output == "-") {
        // The flush is part of the check because stdout is buffered: a full disk or closed pipe
        // may show up only when the buffer is written out.
        if (WriteRecords(image, stdout) != 0 || std::fflush(stdout) != 0) {
            std::cerr << "StoreHex: error writing to hex file !\n";
            return 1;
        }
    } else if (StoreHex(image, PathOfUtf8(options.output)) != 0) {
        std::cerr << image.Message() << "\n";
        return 1;
    }
    // With - as the output, stdout carries the HEX records, so the summary goes to stderr to keep
    // it out of them.
    PrintSummary(options.output == "-" ? std::cerr : std::cout, options, image);
    return 0;
}

} // namespace

void AddConvertCommand(CLI::App& app, TCommandRun& run) {
    auto options = std::make_shared<TConvertOptions>();
    CLI::App* command = app.add_subcommand(
        "convert", "Read an Intel HEX or S-record file and write its image as Intel HEX");
    command->add_option("IN", options->input, "Intel HEX or S-record file to read")->required();
    command->add_option("OUT", options->output, "Intel HEX file to write, - for standard output")
        ->required();
    AddNumberOption(*command, "--size", options->size,
                    "Image size in bytes; data beyond it fail the read (default 0x100000)");
    AddNumberOption(*command, "--limit", options->limit,
                    "Skip Intel HEX data whose extended address base is at or above N "
                    "(default 0x100000; 0xFFFFFFFF for none)");
    // Throwing here makes a zero size a command line error, reported by the parser before any
    // action is set.
    command->callback([options, &run] {
        if (options->size == 0) {
            throw CLI::ValidationError("--size", "the image needs at least one byte");
        }
        run.action = [options] { return RunConvert(*options); };
    });
}

} // namespace tarnwick::cli
