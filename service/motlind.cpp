// motlind: the gateway service. See motlind(8).

#include "service/options.h"
#include "service/service.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

// Returns 0 for help, 2 for bad options or an unusable socket path, 1 for an exception from the
// service, and otherwise the status of start() or run(). Help is tested first, so it wins over an
// error in other arguments.
int main(int argc, char** argv) {
  using namespace motlin;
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
  // The resolved path must be in the options before the service is built from them.
  o.socketPath = socket.path;
  try {
    Service service(o, MOTLIN_RELEASE_VERSION);
    // Only the exact value "1" turns the hooks on; they and the shorter timeouts are set before
    // start().
    if (const char* hooks = std::getenv("MOTLIND_TEST_HOOKS");
        hooks && std::strcmp(hooks, "1") == 0) {
      service.enableTestHooks();
      service.setTimeouts({std::chrono::milliseconds(2000), std::chrono::milliseconds(1000)});
    }
    if (const int status = service.start(); status != 0) return status;
    return service.run();
  } catch (const std::exception& e) {
    ServiceLog(2, std::string("motlind: ") + e.what());
    return 1;
  }
}
