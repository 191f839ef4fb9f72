// One end of a file transfer for bench/transfer_throughput.py: the data path
// of our copies (TLS, checksums, partial files) or a plain TCP copy with
// sendfile, the reference it is measured against. Each end prints one line
// of figures: bytes, seconds from the connection to the last byte saved,
// processor seconds, and the memory the transfer added to the process.
//
//   transfer_peer send-tls PORT FOLDER PATH...     offers PATH..., serves one receiver
//   transfer_peer receive-tls HOST PORT FOLDER SAVE
//   transfer_peer send-plain PORT FILE
//   transfer_peer receive-plain HOST PORT FILE
//
// FOLDER is shared by both ends: the sender leaves its offer and its
// certificate there, the receiver its certificate, so that each pins the
// other as the link does.

#include "link/transfer/OfferBuilder.h"
#include "link/transfer/TransferSession.h"
#include "tests/unit/transfer_tls_support.h"

#include <openssl/pem.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Finds the first line of the status file that starts with field and parses the number behind it.
// The name must include its colon, so that a longer name with the same beginning cannot match.
// std::stoull skips the blanks before the number and stops at the unit: "VmRSS:   5120 kB" gives
// 5120. The result is 0 when the field or the file cannot be read.
std::uint64_t StatusKilobytes(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field))
            return std::stoull(line.substr(std::strlen(field)));
    }
    return 0;
}

// User plus system time of the whole process since it began, all threads included, so only the
// difference between two calls measures a transfer.
double ProcessorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Figures of one end, from just before the connection to its end.
class Measure {
public:
    // Members are initialised in the order of their declaration, so the clock is read last and the
    // reading of /proc stays out of the measured time. Keep m_start the last member.
    Measure() : m_baseKilobytes(StatusKilobytes("VmRSS:")), m_cpu(ProcessorSeconds()), m_start(Clock::now()) {}

    void Print(const char *side, std::uint64_t bytes, const std::string &outcome) const
    {
        // Taken before /proc is read again, for the same reason.
        const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
        // The high-water mark still shows buffers that were freed before this call, which the
        // current resident size would miss.
        const std::uint64_t peak = StatusKilobytes("VmHWM:");
        // Sizes are unsigned: without the comparison, a peak read as 0 or below the baseline would
        // wrap round to a huge number.
        std::printf("%s bytes=%llu seconds=%.4f cpu=%.3f added_kib=%llu outcome=%s\n", side,
                    static_cast<unsigned long long>(bytes), seconds, ProcessorSeconds() - m_cpu,
                    static_cast<unsigned long long>(peak > m_baseKilobytes ? peak - m_baseKilobytes : 0),
                    outcome.c_str());
        std::fflush(stdout);
    }

private:
    std::uint64_t m_baseKilobytes;
    double m_cpu;
    Clock::time_point m_start;
};

// Leaves the address zero, so it listens on every IPv4 interface. A port that cannot be bound ends
// the process with status 2.
int ListenOn(int port)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    // Lets a new run bind the port while connections of the previous one are still in TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listener, 1) != 0) {
        std::perror("listen");
        std::exit(2);
    }
    // Printed only once listen() has succeeded: from here on the kernel queues a connection even
    // before accept4 is called. The flush matters because stdout to a pipe is buffered and the
    // process blocks next.
    std::printf("ready\n");
    std::fflush(stdout);
    return listener;
}

// Takes over the listener and closes it after one connection; the caller owns the returned
// descriptor.
int AcceptOne(int listener)
{
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    return connection;
}

void WriteCertificate(const TestIdentity &identity, const std::string &file)
{
    FILE *out = std::fopen(file.c_str(), "w");
    PEM_write_X509(out, identity.certificate.get());
    std::fclose(out);
}

// The other end's certificate, waited for: it writes it as it starts.
KeyFingerprint PeerFingerprint(const std::string &file)
{
    // At most 1000 tries with 10 ms between them, so it gives up after about ten seconds and ends
    // the process with status 2.
    for (int tries = 0; tries < 1000; ++tries) {
        if (FILE *in = std::fopen(file.c_str(), "r")) {
            // Null while the file is still empty or half written, which counts as one more try.
            // The first certificate that parses is taken, so one left in the folder by an earlier
            // run would be pinned instead of the new one.
            X509 *certificate = PEM_read_X509(in, nullptr, nullptr, nullptr);
            std::fclose(in);
            if (certificate) {
                const KeyFingerprint fingerprint = FingerprintOf(certificate);
                X509_free(certificate);
                return fingerprint;
            }
        }
        usleep(10'000);
    }
    std::fprintf(stderr, "no certificate in %s\n", file.c_str());
    std::exit(2);
}

// Gives an empty string when the file cannot be opened.
std::string ReadAll(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Indexed by the enumerator's value, so the names must stay in the order in which End declares its
// values.
const char *EndName(TransferOutcome::End end)
{
    static constexpr const char *Names[] = {"completed", "cancelled", "cancelled-by-peer", "interrupted", "failed"};
    return Names[static_cast<int>(end)];
}

// The offer and the certificate are on disk before "ready" is printed, so a receiver started on
// that line finds both. Each end writes its own certificate before waiting for the other's; the
// reverse order would leave both waiting.
int SendTls(int port, const std::string &folder, const std::vector<std::string> &paths)
{
    const BuiltOffer built = BuildOffer(paths);
    if (!built.refusal.empty()) {
        std::fprintf(stderr, "%s\n", built.refusal.c_str());
        return 2;
    }
    // The temporary stream is closed at the end of this statement, so the offer is complete before
    // the certificate appears.
    std::ofstream(folder + "/offer", std::ios::binary) << EncodeOffer(built.files.offer);
    const TestIdentity identity = MakeTestIdentity("sender");
    WriteCertificate(identity, folder + "/sender.pem");
    const int listener = ListenOn(port);
    const KeyFingerprint pin = PeerFingerprint(folder + "/receiver.pem");
    const int connection = AcceptOne(listener);
    const Measure measure;
    const SslPtr ssl = MakeTransferSession(identity.context.get(), connection, true);
    CancelSignal cancel;
    TlsStream stream(ssl.get(), connection, cancel, std::chrono::seconds(30));
    TransferCounters counters;
    TransferOutcome outcome{TransferOutcome::End::Interrupted, "handshake"};
    // The peer's certificate is known only after the handshake, hence this order. If either step
    // fails, nothing is served and the outcome set above stands: "interrupted", exit status 1.
    if (stream.Handshake() == TlsStream::Status::Ok && PeerIsPinned(ssl.get(), pin))
        outcome = ServeOffer(stream, [&](const OfferId &) { return &built.files; }, counters);
    measure.Print(stream.SendsThroughKernel() ? "send-tls(ktls)" : "send-tls", counters.bytesMoved,
                  EndName(outcome.end));
    close(connection);
    return outcome.end == TransferOutcome::End::Completed ? 0 : 1;
}

int ReceiveTls(const char *host, int port, const std::string &folder, const std::string &save)
{
    // Read once, without waiting, unlike the certificate: the sender must have written its offer
    // already.
    const OfferParse parsed = ParseOffer(ReadAll(folder + "/offer"));
    const PlanResult planned = PlanSave(parsed.offer, save);
    if (parsed.error != OfferError::None || planned.refusal != PlanRefusal::None) {
        std::fprintf(stderr, "offer refused: %s\n", planned.line.c_str());
        return 2;
    }
    const TestIdentity identity = MakeTestIdentity("receiver");
    WriteCertificate(identity, folder + "/receiver.pem");
    const KeyFingerprint pin = PeerFingerprint(folder + "/sender.pem");
    // Started before connecting, so this end's time includes the TCP connection, while the
    // sender's begins after accept.
    const Measure measure;
    const int connection = ConnectTo(inet_addr(host), port);
    const SslPtr ssl = MakeTransferSession(identity.context.get(), connection, false);
    CancelSignal cancel;
    TlsStream stream(ssl.get(), connection, cancel, std::chrono::seconds(30));
    TransferCounters counters;
    TransferOutcome outcome{TransferOutcome::End::Interrupted, "handshake"};
    if (stream.Handshake() == TlsStream::Status::Ok && PeerIsPinned(ssl.get(), pin))
        outcome = ReceiveOffer(stream, parsed.offer, planned.plan, counters);
    measure.Print("receive-tls", counters.bytesMoved, EndName(outcome.end));
    if (!outcome.line.empty())
        std::fprintf(stderr, "%s\n", outcome.line.c_str());
    close(connection);
    return outcome.end == TransferOutcome::End::Completed ? 0 : 1;
}

int SendPlain(int port, const std::string &file)
{
    const int input = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    fstat(input, &info);
    const int connection = AcceptOne(ListenOn(port));
    const Measure measure;
    off_t offset = 0;
    while (offset < info.st_size) {
        // sendfile advances offset itself and may move less than asked, at most 2,147,479,552
        // bytes a call on Linux. A 3 GiB file therefore needs a second call for the remaining
        // 1,073,745,920. A return of 0, as when the file has shrunk, ends the loop with offset
        // short of the size, reported as "failed".
        if (sendfile(connection, input, &offset, static_cast<std::size_t>(info.st_size - offset)) <= 0)
            break;
    }
    measure.Print("send-plain", static_cast<std::uint64_t>(offset), offset == info.st_size ? "completed" : "failed");
    close(connection);
    return offset == info.st_size ? 0 : 1;
}

// The plain stream carries no length or name: the sender's close marks the end of the file.
int ReceivePlain(const char *host, int port, const std::string &file)
{
    const int output = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const Measure measure;
    const int connection = ConnectTo(inet_addr(host), port);
    std::vector<char> buffer(1 << 20);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = recv(connection, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            break;
        // A short write ends the run with status 1 and no line of figures.
        if (write(output, buffer.data(), static_cast<std::size_t>(got)) != got)
            return 1;
        total += static_cast<std::uint64_t>(got);
    }
    close(output);
    measure.Print("receive-plain", total, "completed");
    close(connection);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Without the program name, args[i] is argv[i + 1]; the host passed below as argv[2] is
    // therefore args[1].
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 4 && args[0] == "send-tls")
        return SendTls(std::stoi(args[1]), args[2], std::vector<std::string>(args.begin() + 3, args.end()));
    if (args.size() == 5 && args[0] == "receive-tls")
        return ReceiveTls(argv[2], std::stoi(args[2]), args[3], args[4]);
    if (args.size() == 3 && args[0] == "send-plain")
        return SendPlain(std::stoi(args[1]), args[2]);
    if (args.size() == 4 && args[0] == "receive-plain")
        return ReceivePlain(argv[2], std::stoi(args[2]), args[3]);
    std::fprintf(stderr, "usage: see the head of bench/transfer_peer.cpp\n");
    // Status 2 stands for a run that never reached its transfer, 1 for a transfer that did not
    // complete.
    return 2;
}
