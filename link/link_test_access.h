#pragma once

#include "link/czutchan.h"

namespace tarnwick {

// The inside of the link that tests and the fuzzers reach: the exchange's state and the
// worker's steps run from the test's own thread. Nothing else includes this header.
class LinkTestAccess {
public:
    static LineExchange& Exchange(CZUTchan& link) { return link.exchange_; }
    static void TryConnect(CZUTchan& link) { link.TryConnect(); }
    static int ReadDeviceHead(CZUTchan& link) { return link.ReadDeviceHead(); }
};

} // namespace tarnwick
