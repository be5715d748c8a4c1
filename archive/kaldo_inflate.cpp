#include "archive/kaldo_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace tarnwick {

namespace {

// The first piece of output room; it doubles while the stream goes on.
constexpr std::size_t kFirstRoom = std::size_t{64} * 1024;

// An inflate state that ends with its scope.
class Inflater {
public:
    Inflater() { ready_ = ::inflateInit(&stream_) == Z_OK; }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() {
        if (ready_) {
            (void)::inflateEnd(&stream_);
        }
    }
    [[nodiscard]] bool Ready() const { return ready_; }
    z_stream& Stream() { return stream_; }

private:
    z_stream stream_{};
    bool ready_ = false;
};

} // namespace

std::optional<std::vector<std::uint8_t>> InflateExactly(std::span<const std::uint8_t> stream,
                                                        std::size_t size) {
    if (stream.size() > std::numeric_limits<uInt>::max() ||
        size >= std::numeric_limits<uInt>::max()) {
        return std::nullopt;
    }
    Inflater inflater;
    if (!inflater.Ready()) {
        return std::nullopt;
    }
    z_stream& z = inflater.Stream();
    // zlib's interface is not const-correct; it only reads the input.
    z.next_in = const_cast<Bytef*>(stream.data()); // NOLINT(cppcoreguidelines-pro-type-const-cast)
    z.avail_in = static_cast<uInt>(stream.size());
    // One byte of room beyond size tells a stream that runs on from one that ends there.
    const std::size_t room = size + 1;
    std::vector<std::uint8_t> out;
    std::size_t produced = 0;
    int result = Z_OK;
    while (result == Z_OK) {
        if (produced == out.size()) {
            if (out.size() == room) {
                return std::nullopt;
            }
            out.resize(std::min(room, std::max(kFirstRoom, 2 * out.size())));
        }
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(out.size() - produced);
        result = ::inflate(&z, Z_NO_FLUSH);
        produced = out.size() - z.avail_out;
    }
    if (result != Z_STREAM_END || produced != size) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

} // namespace tarnwick
