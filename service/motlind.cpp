// motlind: the gateway service. See motlind(8).

#include "service/mqtt_bridge.h"
#include "service/options.h"
#include "service/service.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include <malloc.h>

int main(int argc, char** argv) {
  using namespace motlin;
#ifdef __GLIBC__
  // Buffers a backlog makes large (a client or the disk stopped for a while) are mapped apart and
  // given back whole once freed. Left to itself glibc raises this threshold to the largest block
  // freed so far (the packet table's ring as it grows), and such buffers then leave holes in the
  // heap that the frames' small blocks keep resident for as long as the service runs.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // One arena for every thread. The port's thread allocates each read's frames and this thread
  // frees them; with an arena per thread, blocks of the port's arena end up held by long-lived
  // rows here, and the port's arena grows a little every minute to replace them. The other
  // threads allocate a few blocks a second, so sharing the lock costs nothing measurable.
  mallopt(M_ARENA_MAX, 1);
#endif
  const motlin::ParsedOptions parsed =
      ParseServiceOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.help) {
    std::fputs(ServiceUsage().c_str(), stdout);
    return 0;
  }
  if (!parsed.error.empty()) {
    std::fputs(parsed.error.c_str(), stderr);
    return 2;
  }
  ServiceOptions o = parsed.options;
  const SocketPathResult socket = ResolveSocketPath(o);
  if (!socket.error.empty()) {
    std::fputs(socket.error.c_str(), stderr);
    return 2;
  }
  o.socketPath = socket.path;
  try {
    Service service(o, MOTLIN_RELEASE_VERSION);
    if (const char* hooks = std::getenv("MOTLIND_TEST_HOOKS");
        hooks && std::strcmp(hooks, "1") == 0) {
      service.enableTestHooks();
      service.setTimeouts({std::chrono::milliseconds(2000), std::chrono::milliseconds(1000),
                           std::chrono::milliseconds(200)});
      if (const char* bytes = std::getenv("MOTLIND_TEST_RECORD_BACKLOG"))
        service.setRecordBacklog(std::strtoull(bytes, nullptr, 10));
    }
    std::unique_ptr<MqttBridge> mqtt;
    if (o.mqtt.enabled) mqtt = std::make_unique<MqttBridge>(service, o, MOTLIN_RELEASE_VERSION);
    if (const int status = service.start(); status != 0 || service.endedAtStart()) return status;
    if (mqtt) mqtt->start();
    const int status = service.run();
    if (mqtt) mqtt->stop();
    return status;
  } catch (const std::exception& e) {
    ServiceLog(2, std::string("motlind: ") + e.what());
    return 1;
  }
}
