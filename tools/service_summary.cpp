/*
 * Fetches a running service's summary together with how far it has read its recording. The two
 * requests go out back to back, and one loop then collects the answers until both are in.
 * Failures, exceptions included, end as a message on err and an empty result.
 */
#include "tools/service_summary.h"

#include "service/service_client.h"
#include "store/errors.h"

#include <exception>

namespace motlin {

namespace {

// Applies to each wait for a message, not to the whole exchange.
constexpr int kAnswerTimeoutMs = 30000;

} // namespace

bool IsServiceAddress(const std::string& arg) {
  return arg.rfind("unix:", 0) == 0 || arg.rfind("tcp:", 0) == 0;
}

std::optional<ServiceSummary> FetchServiceSummary(const std::string& address,
                                                  const std::string& tokenFile, const char* tool,
                                                  std::ostream& err) {
  try {
    // The token file is read for tcp: addresses only. Reading it inside the try lets the handler
    // below report an exception from it.
    const std::string token = address.rfind("tcp:", 0) == 0 ? ReadTokenFile(tokenFile) : "";
    ServiceClient client(address, token);
    if (client.proto() < 2) {
      err << tool << ": the service speaks protocol " << client.proto()
          << ", which has no summary\n";
      return std::nullopt;
    }
    // The SUMMARY first, then the STATUS that says whether the reading at start is done; both
    // answers come in the order asked.
    client.summary();
    client.status();
    std::optional<ServiceSummary> got;
    // A STATUS counts only once the SUMMARY is in, so one that arrives earlier is passed over, as
    // are a second SUMMARY and messages of other kinds. The loop is left by break only with got
    // filled.
    for (;;) {
      std::optional<ServiceMessage> m = client.next(kAnswerTimeoutMs);
      if (!m) {
        // A refusal is named before a closed connection, since it says more when both hold; with
        // neither, the wait ran out.
        err << tool << ": " << address << ": "
            << (!client.refused().empty() ? client.refused()
                : client.closed()         ? std::string("the service closed the connection")
                                          : std::string("no answer from the service"))
            << "\n";
        return std::nullopt;
      }
      if (m->kind == ServiceMessage::Kind::Error) {
        err << tool << ": the service says: " << m->message << "\n";
        return std::nullopt;
      }
      if (m->kind == ServiceMessage::Kind::Summary && !got) {
        got.emplace();
        got->message = ReadSummaryMessage(m->line);
      } else if (m->kind == ServiceMessage::Kind::Status && got) {
        const ServiceStatus& s = m->status;
        got->reading = s.summaryReading;
        got->filesRead = s.summaryFiles;
        got->filesToRead = s.summaryOf;
        break;
      }
    }
    // This is a notice, not a failure: the summary is still returned, with reading set so the
    // caller can tell that it is partial.
    if (got->reading)
      err << tool << ": the service is still reading its recording (" << got->filesRead << " of "
          << got->filesToRead << " files)\n";
    return got;
  } catch (const std::exception& e) {
    err << tool << ": " << e.what() << "\n";
    return std::nullopt;
  }
}

} // namespace motlin
