#pragma once

#include "host/storage/s3_settings.h"

namespace vok::test {

// The throwaway Ceph (one monitor, one OSD in memory, the RADOS Gateway on loopback) that tests
// of the object store run against, started by tests/engines/ceph_gateway.py: the one that the
// test runner started for the whole run (VOK_TEST_CEPH_GATEWAY names the file of its settings),
// else one started by this program the first time a test asks, and stopped as it exits.
class CephGateway {
public:
    // Settings of a new, empty bucket of the gateway, for one test. Throws when no gateway can
    // be started.
    static host::S3Settings freshBucket();
};

} // namespace vok::test
