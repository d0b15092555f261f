#include "http/server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "http/body_budget.h"
#include "http/connection_slots.h"
#include "http/date.h"
#include "http/request_reader.h"
#include "http/thread_share.h"
#include "http/tls_count.h"
#include "json/json.h"
#include "log/log.h"
#include "memory/decode_slots.h"
#include "memory/hand_back.h"

namespace eq::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

using Clock = std::chrono::steady_clock;

// Piece size for request bodies and file answers.
constexpr std::size_t kPiece = 64 * 1024;
// Read size while waiting for a request and reading its head: an ordinary head fits, and the
// many connections of a slow-head flood each hold no more than this.
constexpr std::size_t kHeadPiece = 16 * 1024;
// How often the end of a burst of TLS connections is looked for (http/tls_count.h).
constexpr std::chrono::seconds kHandBackEvery{1};
// Derived deadlines: a base for the round trip plus the time for the bytes at a slow client's
// rate, so that a large upload or download on a poor line is not cut while a stalled client is.
constexpr std::chrono::seconds kBaseDeadline{30};
constexpr std::uint64_t kSlowRate = 64 * 1024;  // bytes per second
// After an answer given without reading the body, the rest of what the client sends is read and
// dropped for a moment before the connection closes: closing with unread bytes would reset the
// connection and could take the answer away before the client reads it.
constexpr std::chrono::seconds kLinger{2};
constexpr std::uint64_t kLingerBytes = 8 << 20;

std::chrono::seconds deadlineFor(std::chrono::seconds configured, std::uint64_t bytes) {
    if (configured.count() > 0) return configured;
    return kBaseDeadline + std::chrono::seconds(static_cast<std::int64_t>(bytes / kSlowRate));
}

std::string reasonPhrase(int status) {
    const auto s = bhttp::int_to_status(static_cast<unsigned>(status));
    if (s == bhttp::status::unknown) return {};
    return std::string(bhttp::obsolete_reason(s));
}

bool skippedAnswerHeader(const std::string& name) {
    return iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding") ||
           iequals(name, "Connection");
}

ConnectionSlots::Limits slotLimits(const ServerOptions& o) {
    const std::size_t total = std::max<std::size_t>(1, o.maxConnections);
    const std::size_t perAddress =
        o.maxConnectionsPerAddress > 0 ? o.maxConnectionsPerAddress : kConnectionsPerAddress;
    return {total, perAddress};
}

struct Shared final {
    ServerOptions options;
    std::shared_ptr<const Router> router;
    // One bounded set of threads per share (router.h), so that work of one kind queues behind
    // its own threads only.
    asio::thread_pool blocking;
    ThreadShare login;
    asio::thread_pool outside;
    ThreadShare publicShare;
    ConnectionSlots slots;
    BodyBudget bodies;
    TlsCount tls;

    Shared(ServerOptions o, std::shared_ptr<const Router> r)
        : options(std::move(o)),
          router(std::move(r)),
          blocking(std::max<std::size_t>(1, options.blockingThreads)),
          login(options.loginThreads, {options.loginsPerAddress, 0}),
          outside(std::max<std::size_t>(1, options.outsideThreads)),
          publicShare(options.publicThreads, {0, options.publicQueue}),
          slots(slotLimits(options)),
          bodies({options.bodyMemoryMax, options.bodyMemoryPerAddress, options.bodyMemoryReserve}) {
    }

    // When a head or body that began at `start` and has brought `bytes` falls below the minimum
    // rate: it has FirstByteTimeout to get going, then must keep up the rate on average.
    Clock::time_point paceDeadline(Clock::time_point start, std::uint64_t bytes) const {
        const auto grace = std::chrono::duration_cast<Clock::duration>(options.firstByteTimeout);
        if (options.minReceiveRate == 0) return Clock::time_point::max();
        const auto owed = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
            static_cast<double>(bytes) / static_cast<double>(options.minReceiveRate)));
        return start + std::max(grace, owed);
    }

    // The shares whose queue is kept per address (thread_share.h); nullptr for the others.
    ThreadShare* fairShareOf(Share share) {
        if (share == Share::Login) return &login;
        if (share == Share::Public) return &publicShare;
        return nullptr;
    }
    asio::thread_pool& threadsOf(Share share) {
        return share == Share::Outside ? outside : blocking;
    }

    void join() {
        login.join();
        publicShare.join();
        outside.join();
        // Last: uploads still waiting for a decode slot are handed to it as the running ones end.
        blocking.join();
    }
};

template <class Stream>
constexpr bool kIsTls = !std::is_same_v<Stream, beast::tcp_stream>;

template <class Stream>
class Session final : public SlotHolder, public std::enable_shared_from_this<Session<Stream>> {
public:
    Session(std::shared_ptr<Shared> shared, Stream stream, std::string address, int port,
            std::unique_ptr<ConnectionSlots::Slot> slot)
        : shared_(std::move(shared)),
          slot_(std::move(slot)),
          stream_(std::move(stream)),
          address_(std::move(address)),
          port_(port) {
        if constexpr (kIsTls<Stream>) shared_->tls.opened();
    }
    ~Session() override {
        slot_->forgetSocket();  // the stream closes its socket before the slot is given back
        closeFile();
        if constexpr (kIsTls<Stream>) shared_->tls.ended();
    }

    // Names this session as the one to end when its slot is given away; called at once after
    // construction, so that a connection is evictable before its loop has started it.
    void attachSlot() {
        slot_->attach(this->weak_from_this(), lowest().socket().native_handle(), !kIsTls<Stream>);
    }

    void start() {
        if (slot_->evicted()) return close();  // evicted before it started: nothing to cancel
        if constexpr (kIsTls<Stream>) {
            lowest().expires_after(shared_->options.firstByteTimeout);
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](error_code ec) {
                                        if (ec) return self->close();
                                        self->awaitNext(self->shared_->options.firstByteTimeout);
                                    });
        } else {
            awaitNext(shared_->options.firstByteTimeout);
        }
    }

    // Another connection took this one's slot while it waited without a request: the waiting
    // read ends and the connection closes.
    void evict() override {
        asio::post(stream_.get_executor(), [weak = this->weak_from_this()] {
            if (auto self = weak.lock()) {
                error_code ignored;
                self->lowest().socket().cancel(ignored);
            }
        });
    }

private:
    beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

    // Before the first request (within `wait`, FirstByteTimeout) and between the requests of a
    // kept-alive connection (IdleTimeout): wait for the first byte of the next one.
    void awaitNext(std::chrono::seconds wait) {
        if (buffer_.size() > 0) {  // pipelined request already here
            if (!slot_->heading()) return close();
            return readHead();
        }
        lowest().expires_after(wait);
        stream_.async_read_some(buffer_.prepare(kHeadPiece),
                                [self = this->shared_from_this()](error_code ec, std::size_t n) {
                                    if (ec || n == 0 || !self->slot_->heading())
                                        return self->close();
                                    self->buffer_.commit(n);
                                    self->readHead();
                                });
    }

    void readHead() {
        req_ = Request{};
        res_ = Response{};
        bodyUnread_ = false;
        reader_.begin();
        headStart_ = Clock::now();
        headDeadline_ = headStart_ + shared_->options.headerTimeout;
        headArrived_ = buffer_.size();
        headParsed_ = 0;
        parseHead();
    }

    // Feeds what has arrived to the parser and reads on until the head is complete, within
    // HeaderTimeout and at the minimum rate. The whole head, request line and fields together,
    // is held to the header limit: the parser alone takes a request line of up to the limit and
    // fields of up to the limit besides.
    void parseHead() {
        slot_->progress(headArrived_);
        if (buffer_.size() > 0) {
            error_code ec;
            const std::size_t used = reader_.parser().put(buffer_.data(), ec);
            buffer_.consume(used);
            headParsed_ += used;
            if (ec != bhttp::error::need_more) {
                if (!ec && headParsed_ > RequestReader::kHeaderLimit) {
                    ec = bhttp::error::header_limit;
                }
                if (!ec && !slot_->busy()) return close();
                return onHead(ec);
            }
            // Everything buffered belongs to the unfinished head.
            if (headParsed_ + buffer_.size() >= RequestReader::kHeaderLimit) {
                return onHead(bhttp::error::header_limit);
            }
        }
        if (slot_->evicted()) return close();
        lowest().expires_at(
            std::min(headDeadline_, shared_->paceDeadline(headStart_, headArrived_)));
        stream_.async_read_some(buffer_.prepare(kHeadPiece),
                                [self = this->shared_from_this()](error_code ec, std::size_t n) {
                                    if (ec || n == 0) return self->close();
                                    self->buffer_.commit(n);
                                    self->headArrived_ += n;
                                    self->parseHead();
                                });
    }

    // Carries out what the reader says after the head or a piece of the body.
    bool follow(const RequestReader::Step& step) {
        switch (step.next) {
            case RequestReader::Next::Refuse:
                refuse(step.status, step.text);
                return false;
            case RequestReader::Next::Close:
                close();
                return false;
            case RequestReader::Next::Dispatch:
                dispatch();
                return false;
            case RequestReader::Next::OverLimit:
                refuseOverLimit();
                return false;
            case RequestReader::Next::ReadBody:
                return true;
        }
        return false;
    }

    void onHead(error_code ec) {
        const auto step = reader_.onHead(ec, req_, [this](const Request& req) {
            traits_ = shared_->router->traits(req.method, req.path);
            return static_cast<std::uint64_t>(
                traits_.uploadLimit > 0 ? traits_.uploadLimit : shared_->options.bodyMaxSize);
        });
        if (!ec) {
            req_.remoteAddr = address_;
            req_.remotePort = port_;
            version_ = reader_.parser().get().version();
        }
        if (step.next == RequestReader::Next::OverLimit) return refuseOverLimit();
        if (step.next == RequestReader::Next::ReadBody) {
            // What can be answered from the head is, before a byte of the body is read: a body
            // the upload route cannot take, a refused token.
            if (traits_.multipartOnly && !reader_.multipart()) {
                answerHead(traits_.handler);
                return;
            }
            if (traits_.guarded && answerHead(nullptr)) return;
            const auto length = reader_.parser().content_length();
            auto lease = shared_->bodies.take(
                address_, length ? std::optional<std::uint64_t>(*length) : std::nullopt);
            if (!lease) return refuseBodyMemory();
            bodyLease_ = std::move(*lease);
            bodyStart_ = Clock::now();
            bodyDeadline_ = bodyStart_ + deadlineFor(shared_->options.readTimeout, step.expected);
            bodyArrived_ = 0;
            bodyMemory_ = step.memory;
        }
        if (!follow(step)) return;

        lowest().expires_at(bodyDeadline_);
        if (iequals(req_.header("Expect"), "100-continue")) {
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(stream_, asio::buffer(kContinue),
                              [self = this->shared_from_this()](error_code ec2, std::size_t) {
                                  if (ec2) return self->close();
                                  self->readBody();
                              });
            return;
        }
        readBody();
    }

    // One read of the body at a time, each within the body's deadline and at the minimum rate.
    void readBody() {
        piece_.resize(kPiece);
        auto& body = reader_.parser().get().body();
        body.data = piece_.data();
        body.size = piece_.size();
        lowest().expires_at(
            std::min(bodyDeadline_, shared_->paceDeadline(bodyStart_, bodyArrived_)));
        bhttp::async_read_some(
            stream_, buffer_, reader_.parser(),
            [self = this->shared_from_this()](error_code ec, std::size_t) { self->onBody(ec); });
    }

    void onBody(error_code ec) {
        const std::size_t got = piece_.size() - reader_.parser().get().body().size;
        bodyArrived_ += got;
        // What has arrived is charged (a multipart body only for what it keeps in memory).
        if (!bodyLease_.cover(std::min(bodyArrived_, bodyMemory_))) return refuseBodyMemory();
        if (follow(reader_.onBody(ec, std::string_view(piece_.data(), got), req_))) readBody();
    }

    // No room left for this body in the memory budget: refused without reading on.
    void refuseBodyMemory() { refuse(503, "server busy, try again later", "1"); }

    // Runs the request's head through its route's chain with `instead` in the handler's place
    // (nullptr: only the steps before it). When answered, the answer is sent, the body left
    // unread and the connection closed; false when the guard let the request through.
    bool answerHead(const Handler* instead) {
        if (!shared_->router->dispatchHead(req_, res_, instead)) return false;
        keepAlive_ = false;
        bodyUnread_ = true;
        writeAnswer();
        return true;
    }

    // A body over its route's limit: the guard's answer to a refused token, else the route's
    // own refusal, else 413.
    void refuseOverLimit() {
        if (traits_.overLimit != nullptr || traits_.guarded) {
            if (answerHead(traits_.overLimit)) return;
        }
        refuse(413, "request body too large");
    }

    void dispatch() {
        keepAlive_ = reader_.parser().keep_alive();
        if (traits_.decodes) return awaitDecodeSlot();
        if (traits_.longRunning) {
            if (ThreadShare* share = shared_->fairShareOf(traits_.share)) return queueOn(*share);
            asio::post(shared_->threadsOf(traits_.share),
                       [self = this->shared_from_this()] { self->runHandler(); });
            return;
        }
        shared_->router->dispatch(req_, res_);
        writeAnswer();
    }

    // Off the event loop: the handler, then the answer posted back to the loop.
    void runHandler() {
        shared_->router->dispatch(req_, res_);
        asio::post(stream_.get_executor(),
                   [self = this->shared_from_this()] { self->writeAnswer(); });
    }

    // True when the client has closed (or shut its sending side) while its request waited: no
    // one would read the answer, so the work is not done.
    bool clientGone() {
        pollfd p{lowest().socket().native_handle(), POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

    void dropUnanswered() {
        asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->close(); });
    }

    void queueOn(ThreadShare& share) {
        auto self = this->shared_from_this();
        const auto admit = share.submit(
            address_, {[self] { self->runHandler(); }, [self] { return self->clientGone(); },
                       [self] { self->dropUnanswered(); }});
        if (admit != memory::Admit::Queued) refuseBusy();
    }

    // A decoding upload waits for its slot without a thread; once granted it runs on the pool,
    // holding the slot (memory/decode_slots.h).
    void awaitDecodeSlot() {
        auto self = this->shared_from_this();
        memory::DecodeWait wait;
        wait.granted = [self](memory::DecodeGrant grant) {
            auto held = std::make_shared<memory::DecodeGrant>(std::move(grant));
            asio::post(self->shared_->blocking, [self, held] {
                const memory::GrantedDecode scope(std::move(*held));
                self->runHandler();
            });
        };
        wait.gone = [self] { return self->clientGone(); };
        wait.drop = [self] { self->dropUnanswered(); };
        if (memory::awaitDecodeSlot(address_, std::move(wait)) != memory::Admit::Queued) {
            refuseBusy();
        }
    }

    // A request its share or the decode queue has no room for: the route's own answer, else
    // 503; either tells the client when to come back.
    void refuseBusy() {
        if (traits_.busy == nullptr || !shared_->router->dispatchHead(req_, res_, traits_.busy)) {
            res_ = Response{};
            res_.status = 503;
            res_.setHeader("Content-Type", "text/plain; charset=utf-8");
            res_.body = "server busy, try again later";
        }
        if (!res_.hasHeader("Retry-After")) res_.setHeader("Retry-After", "1");
        writeAnswer();
    }

    // An answer to a request that is not read on: sent, then the connection closes.
    void refuse(int status, const std::string& text, const char* retryAfter = nullptr) {
        req_ = Request{};
        res_ = Response{};
        res_.status = status;
        res_.setHeader("Content-Type", "text/plain; charset=utf-8");
        if (retryAfter != nullptr) res_.setHeader("Retry-After", retryAfter);
        res_.body = text;
        keepAlive_ = false;
        bodyUnread_ = true;
        version_ = 11;
        req_.method = "GET";
        writeAnswer();
    }

    // An answer whose header would hold a line break is not sent: no route may split the answer
    // into lines of a client's choosing, whatever text reached its header.
    void refuseSplitAnswer(const std::string& name) {
        std::string line = "http: answer to " + req_.method + " ";
        json::writeString(line, req_.target);
        line += " refused: header ";
        json::writeString(line, name);
        line += " holds CR, LF or NUL";
        console::line(line);
        EQ_ERROR(line);
        res_ = Response{};
        res_.status = 500;
    }

    void writeAnswer() {
        if (const auto* field = splittingField(res_.headers)) refuseSplitAnswer(field->first);
        const int status = res_.status < 0 ? 200 : res_.status;
        const bool head = req_.method == "HEAD";
        const bool bodyAllowed = status >= 200 && status != 204 && status != 304;
        std::uint64_t length = res_.file ? res_.file->length : res_.body.size();
        // The body has been used: its memory goes back before the answer is on its way.
        std::string().swap(req_.body);
        bodyLease_.release();
        if (res_.file && bodyAllowed && !head) {
            fd_ = res_.file->open ? ::fcntl(res_.file->open->fd(), F_DUPFD_CLOEXEC, 0)
                                  : ::open(res_.file->path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd_ < 0) {
                res_.file.reset();
                res_.status = 404;
                res_.setHeader("Content-Type", "text/plain; charset=utf-8");
                res_.body = "404 page not found";
                return writeAnswer();
            }
            fileOffset_ = res_.file->offset;
            fileLeft_ = res_.file->length;
        }
        out_.clear();
        out_ += version_ == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
        out_ += std::to_string(status);
        out_ += ' ';
        out_ += reasonPhrase(status);
        out_ += "\r\n";
        for (const auto& [k, v] : res_.headers) {
            if (skippedAnswerHeader(k)) continue;
            out_ += k;
            out_ += ": ";
            out_ += v;
            out_ += "\r\n";
        }
        if (!res_.hasHeader("Date")) {
            out_ += "Date: ";
            out_ += httpDateNow();
            out_ += "\r\n";
        }
        if (bodyAllowed) {
            out_ += "Content-Length: ";
            out_ += std::to_string(length);
            out_ += "\r\n";
        }
        if (!keepAlive_) {
            out_ += "Connection: close\r\n";
        } else if (version_ == 10) {
            out_ += "Connection: keep-alive\r\n";
        }
        out_ += "\r\n";
        if (!bodyAllowed || head) length = 0;
        lowest().expires_after(deadlineFor(shared_->options.writeTimeout, length));

        std::array<asio::const_buffer, 2> buffers{asio::buffer(out_), asio::const_buffer()};
        if (fd_ >= 0) {
            if (!readFilePiece()) return close();
            buffers[1] = asio::buffer(piece_);
        } else if (bodyAllowed && !head) {
            buffers[1] = asio::buffer(res_.body);
        }
        // Header and (first piece of the) body in one gathered write.
        asio::async_write(
            stream_, buffers,
            [self = this->shared_from_this()](error_code ec, std::size_t) { self->onWritten(ec); });
    }

    bool readFilePiece() {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, fileLeft_));
        piece_.resize(want);
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = ::pread(fd_, piece_.data() + got, want - got,
                                      static_cast<off_t>(fileOffset_ + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;  // the file shrank: the promised length cannot be kept
            got += static_cast<std::size_t>(n);
        }
        fileOffset_ += got;
        fileLeft_ -= got;
        return true;
    }

    void onWritten(error_code ec) {
        if (ec) return close();
        if (fd_ >= 0 && fileLeft_ > 0) {
            if (!readFilePiece()) return close();
            asio::async_write(stream_, asio::buffer(piece_),
                              [self = this->shared_from_this()](error_code ec2, std::size_t) {
                                  self->onWritten(ec2);
                              });
            return;
        }
        closeFile();
        if (!keepAlive_) return bodyUnread_ ? linger() : close();
        // The request (and its temporary files) ends here.
        req_ = Request{};
        res_ = Response{};
        bodyLease_.release();
        if (piece_.capacity() > kPiece) std::vector<char>().swap(piece_);
        slot_->idle();
        awaitNext(shared_->options.idleTimeout);
    }

    // After an answer sent without reading the body: no more to send, and what the client
    // still sends is dropped for a moment (bounded in time and bytes), then the connection
    // closes.
    void linger() {
        req_ = Request{};
        res_ = Response{};
        bodyLease_.release();
        reader_.reset();
        if constexpr (kIsTls<Stream>) {
            return close();
        } else {
            error_code ignored;
            lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
            lowest().expires_after(kLinger);
            piece_.resize(kPiece);
            lingerRead(0);
        }
    }

    void lingerRead(std::uint64_t dropped) {
        lowest().async_read_some(asio::buffer(piece_), [self = this->shared_from_this(), dropped](
                                                           error_code ec, std::size_t n) {
            if (ec || n == 0 || dropped + n > kLingerBytes) return self->close();
            self->lingerRead(dropped + n);
        });
    }

    void closeFile() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    void close() {
        closeFile();
        req_ = Request{};
        res_ = Response{};
        bodyLease_.release();
        reader_.reset();
        if constexpr (kIsTls<Stream>) {
            if (!shutdownStarted_) {
                shutdownStarted_ = true;
                lowest().expires_after(std::chrono::seconds(2));
                stream_.async_shutdown([self = this->shared_from_this()](error_code) {
                    error_code ignored;
                    self->slot_->forgetSocket();
                    self->lowest().socket().close(ignored);
                });
                return;
            }
        }
        error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        slot_->forgetSocket();
        lowest().close();
    }

    std::shared_ptr<Shared> shared_;
    std::unique_ptr<ConnectionSlots::Slot> slot_;
    Stream stream_;
    std::string address_;
    int port_ = 0;
    beast::flat_buffer buffer_;
    RequestReader reader_;
    RouteTraits traits_;
    unsigned version_ = 11;
    bool keepAlive_ = false;
    bool shutdownStarted_ = false;
    bool bodyUnread_ = false;         // the answer was given before the whole body was read
    Clock::time_point headStart_;     // the head's first byte
    Clock::time_point headDeadline_;  // HeaderTimeout
    std::uint64_t headArrived_ = 0;   // bytes received since the head's first byte
    std::uint64_t headParsed_ = 0;    // bytes of the head taken by the parser
    Clock::time_point bodyStart_;
    Clock::time_point bodyDeadline_;  // ReadTimeout, or derived from the body's length
    std::uint64_t bodyArrived_ = 0;
    std::uint64_t bodyMemory_ = 0;  // the most of the body held in memory
    BodyBudget::Lease bodyLease_;
    Request req_;
    Response res_;
    std::string out_;
    std::vector<char> piece_;
    int fd_ = -1;
    std::uint64_t fileOffset_ = 0;
    std::uint64_t fileLeft_ = 0;
};

}  // namespace

std::size_t eventLoops(std::int64_t setting) {
    if (setting > 0) return static_cast<std::size_t>(setting);
    return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

class Server::Impl final {
public:
    Impl(ServerOptions options, std::shared_ptr<const Router> router) {
        const bool tls = !options.certFile.empty() || !options.keyFile.empty();
        if (tls) {
            try {
                tls_.emplace(asio::ssl::context::tls_server);
                tls_->set_options(asio::ssl::context::default_workarounds |
                                  asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                                  asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
                tls_->use_certificate_chain_file(options.certFile);
                tls_->use_private_key_file(options.keyFile, asio::ssl::context::pem);
                valid_ = SSL_CTX_check_private_key(tls_->native_handle()) == 1;
                // A connection between reads (a half-open handshake, a kept-alive connection)
                // holds no record buffers.
                SSL_CTX_set_mode(tls_->native_handle(), SSL_MODE_RELEASE_BUFFERS);
            } catch (const std::exception&) {
                valid_ = false;
            }
        }
        threadCount_ = eventLoops(static_cast<std::int64_t>(options.loops));
        sharedLoop_ = options.sharedLoop;
        if (sharedLoop_) {
            loops_.push_back(std::make_unique<asio::io_context>(static_cast<int>(threadCount_)));
        } else {
            for (std::size_t i = 0; i < threadCount_; ++i) {
                loops_.push_back(std::make_unique<asio::io_context>(1));
            }
        }
        acceptor_.emplace(asio::make_strand(*loops_[0]));
        handBackTimer_.emplace(acceptor_->get_executor());
        shared_ = std::make_shared<Shared>(std::move(options), std::move(router));
    }

    ~Impl() { stop(); }

    bool valid() const { return valid_; }

    std::string bind(const std::string& address, int port) {
        if (port < 0 || port > 65535) return "invalid port " + std::to_string(port);
        error_code ec;
        const auto addr = asio::ip::make_address(address, ec);
        if (ec) return "invalid address " + address;
        const tcp::endpoint ep(addr, static_cast<unsigned short>(port));
        acceptor_->open(ep.protocol(), ec);
        // Only SO_REUSEADDR: SO_REUSEPORT would let a second instance share the port and run
        // its scheduled jobs twice.
        if (!ec) acceptor_->set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor_->bind(ep, ec);
        if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            error_code ignored;
            acceptor_->close(ignored);
            return "listen tcp :" + std::to_string(port) + ": bind: " + ec.message();
        }
        port_ = acceptor_->local_endpoint(ec).port();
        return {};
    }

    int port() const { return port_; }

    void start() {
        const std::lock_guard lock(mu_);
        if (started_ || stopped_ || !acceptor_->is_open()) return;
        started_ = true;
        for (auto& loop : loops_) work_.emplace_back(asio::make_work_guard(*loop));
        asio::post(acceptor_->get_executor(), [this] { accept(); });
        if (tls_) asio::post(acceptor_->get_executor(), [this] { watchTlsMemory(); });
        for (std::size_t i = 0; i < threadCount_; ++i) {
            threads_.emplace_back([l = loops_[i % loops_.size()].get()] {
                while (true) {
                    try {
                        l->run();
                        return;
                    } catch (const std::exception& e) {
                        // A fault escaping a connection must not end the loop's other ones.
                        std::fprintf(stderr, "http: event loop fault: %s\n", e.what());
                    }
                }
            });
        }
    }

    void run() {
        start();
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return done_ || !started_; });
    }

    void stop() {
        std::unique_lock lock(mu_);
        if (stopped_) {
            cv_.wait(lock, [this] { return done_; });
            return;
        }
        stopped_ = true;
        const bool started = started_;
        lock.unlock();
        if (started) {
            std::promise<void> closed;
            asio::post(acceptor_->get_executor(), [this, &closed] {
                error_code ignored;
                acceptor_->close(ignored);
                handBackTimer_->cancel();
                closed.set_value();
            });
            closed.get_future().wait();
            // Long handlers still running finish and post their answers to the loops.
            shared_->join();
            for (auto& w : work_) w.reset();
            for (auto& loop : loops_) loop->stop();
            for (auto& t : threads_) t.join();
        } else {
            error_code ignored;
            acceptor_->close(ignored);
        }
        lock.lock();
        done_ = true;
        cv_.notify_all();
    }

private:
    // Once a second: after a burst of TLS connections has gone, their memory goes back to the
    // system, off the event loops.
    void watchTlsMemory() {
        handBackTimer_->expires_after(kHandBackEvery);
        handBackTimer_->async_wait([this](error_code ec) {
            if (ec || !acceptor_->is_open()) return;
            if (shared_->tls.handBackNow()) {
                asio::post(shared_->blocking, [] { memory::handBackFreedMemory(); });
            }
            watchTlsMemory();
        });
    }

    void accept() {
        auto& loop = *loops_[next_++ % loops_.size()];
        const auto executor = sharedLoop_ ? asio::any_io_executor(asio::make_strand(loop))
                                          : asio::any_io_executor(loop.get_executor());
        acceptor_->async_accept(executor, [this](error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor_->is_open()) return;
            if (ec) {
                // Out of descriptors or a connection reset before accept: try again soon
                // instead of spinning.
                auto timer = std::make_shared<asio::steady_timer>(acceptor_->get_executor());
                timer->expires_after(std::chrono::milliseconds(50));
                timer->async_wait([this, timer](error_code) {
                    if (acceptor_->is_open()) accept();
                });
                return;
            }
            onAccepted(std::move(socket));
            accept();
        });
    }

    void onAccepted(tcp::socket socket) {
        error_code ec;
        const auto peer = socket.remote_endpoint(ec);
        std::string address = ec ? std::string() : peer.address().to_string();
        const int port = ec ? 0 : peer.port();
        auto slot = shared_->slots.take(address);
        if (!slot) {
            socket.close(ec);  // every slot it could take is busy: the connection ends at once
            return;
        }
        socket.set_option(tcp::no_delay(true), ec);
        auto executor = socket.get_executor();
        if (tls_) {
            using Stream = beast::ssl_stream<beast::tcp_stream>;
            auto s = std::make_shared<Session<Stream>>(
                shared_, Stream(beast::tcp_stream(std::move(socket)), *tls_), std::move(address),
                port, std::move(slot));
            s->attachSlot();
            asio::post(executor, [s] { s->start(); });
        } else {
            auto s = std::make_shared<Session<beast::tcp_stream>>(
                shared_, beast::tcp_stream(std::move(socket)), std::move(address), port,
                std::move(slot));
            s->attachSlot();
            asio::post(executor, [s] { s->start(); });
        }
    }

    std::optional<asio::ssl::context> tls_;  // outlives the loops and their connections
    bool valid_ = true;
    std::vector<std::unique_ptr<asio::io_context>> loops_;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::optional<tcp::acceptor> acceptor_;
    std::optional<asio::steady_timer> handBackTimer_;
    std::shared_ptr<Shared> shared_;
    std::vector<std::thread> threads_;
    std::size_t threadCount_ = 0;
    bool sharedLoop_ = false;
    std::size_t next_ = 0;
    int port_ = 0;
    std::mutex mu_;
    std::condition_variable cv_;
    bool started_ = false;
    bool stopped_ = false;
    bool done_ = false;
};

Server::Server(ServerOptions options, std::shared_ptr<const Router> router)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(router))) {}

Server::~Server() = default;

bool Server::valid() const {
    return impl_->valid();
}

std::string Server::bind(const std::string& address, int port) {
    return impl_->bind(address, port);
}

int Server::port() const {
    return impl_->port();
}

void Server::run() {
    impl_->run();
}

void Server::start() {
    impl_->start();
}

void Server::stop() {
    impl_->stop();
}

}  // namespace eq::http
