#pragma once

#include "link/czutchan.h"
#include "link/link_timeouts.h"

namespace tarnwick {

// The parts of a whole link for the tests, benches and fuzzers that drive a facade and look
// inside it: its port with the exchange, its worker (with the command primitives and the
// unit), and the settings changed in place while the worker runs. Tests of the primitives or
// the jobs alone build the parts themselves. Nothing else includes this header.
class LinkTestAccess {
public:
    explicit LinkTestAccess(CZUTchan& link) : link_(link) {}

    PortExchange& Port() { return link_.port_; }
    LinkWorker& Worker() { return link_.worker_; }
    // The settings, changed in place (a front end gives them whole with Configure).
    LinkSettings& Settings() { return link_.settings_; }
    void SetScrambleKey(std::uint8_t key) {
        link_.settings_.ScrambleKey = key;
        link_.port_.SetScrambleKey(key);
    }

private:
    CZUTchan& link_;
};

} // namespace tarnwick
