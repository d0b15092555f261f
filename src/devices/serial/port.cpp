/*
 * Opens a serial device and applies the configured line settings to it. The settings are checked
 * before the device is touched, then the descriptor goes through termios setup, optional RS-485
 * setup and the return to blocking mode. It stays in a local variable until all of that has
 * succeeded, so a failed open leaves the port closed and each error path closes the descriptor
 * itself.
 */
#include "devices/serial/port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace eq::devices::serial {
namespace {

std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Only the listed rates match, with no rounding to a near one; a rate of 0 or 12345 is refused and
// `out` stays as it was.
bool speedOf(std::uint64_t baud, speed_t& out) {
    static constexpr std::pair<std::uint64_t, speed_t> kSpeeds[] = {
        {50, B50},         {75, B75},         {110, B110},        {134, B134},
        {150, B150},       {200, B200},       {300, B300},        {600, B600},
        {1200, B1200},     {1800, B1800},     {2400, B2400},      {4800, B4800},
        {9600, B9600},     {19200, B19200},   {38400, B38400},    {57600, B57600},
        {115200, B115200}, {230400, B230400}, {460800, B460800},  {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000}};
    for (const auto& [rate, speed] : kSpeeds) {
        if (rate == baud) {
            out = speed;
            return true;
        }
    }
    return false;
}

}  // namespace

Port::~Port() {
    close();
}

void Port::close() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting to -1 makes a second close, or the destructor after a close, do nothing.
    fd_ = -1;
}

std::string Port::open(const config::Comm& comm) {
    // An already open port is given up first, even if the new settings then turn out to be
    // invalid.
    close();
    speed_t speed = B0;
    if (!speedOf(comm.BaudRate, speed)) {
        return "invalid baud rate " + std::to_string(comm.BaudRate);
    }
    // Zero means the usual default here: 8 data bits, and 1 stop bit below.
    const std::uint64_t dataBits = comm.DataBits == 0 ? 8 : comm.DataBits;
    if (dataBits < 5 || dataBits > 8) return "invalid data bits " + std::to_string(dataBits);
    const std::uint64_t stopBits = comm.StopBits == 0 ? 1 : comm.StopBits;
    if (stopBits > 2) return "invalid stop bits " + std::to_string(stopBits);
    if (comm.ParityMode < 0 || comm.ParityMode > 2) {
        return "invalid parity mode " + std::to_string(comm.ParityMode);
    }

    // Opened without blocking (a port without carrier would otherwise hang the open until CLOCAL
    // is set below); reads are blocking again once it is configured.
    const int fd = ::open(comm.PortName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errnoText("open " + comm.PortName);
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        // The text is built before the close, which may overwrite errno.
        const std::string err = errnoText("tcgetattr");
        ::close(fd);
        return err;
    }
    ::cfmakeraw(&t);
    // These changes must follow cfmakeraw, which itself sets 8 data bits and clears parity. CLOCAL
    // ignores the modem control lines and CREAD enables the receiver.
    t.c_cflag |= CLOCAL | CREAD;
    // The data size is a field of several bits, so it is cleared before the new value is put in.
    t.c_cflag &= ~CSIZE;
    t.c_cflag |= dataBits == 5 ? CS5 : dataBits == 6 ? CS6 : dataBits == 7 ? CS7 : CS8;
    if (stopBits == 2) {
        t.c_cflag |= CSTOPB;
    } else {
        t.c_cflag &= ~CSTOPB;
    }
    t.c_cflag &= ~(PARENB | PARODD);
    // Parity mode 1 is odd, 2 is even and 0 leaves parity off.
    if (comm.ParityMode == 1) t.c_cflag |= PARENB | PARODD;
    if (comm.ParityMode == 2) t.c_cflag |= PARENB;
    if (comm.RTSCTSFlowControl) {
        t.c_cflag |= CRTSCTS;
    } else {
        t.c_cflag &= ~CRTSCTS;
    }
    // VMIN bytes or VTIME tenths of a second between bytes, as configured; the worker reads only
    // after poll() reported input, so with both 0 a read takes what has arrived.
    t.c_cc[VMIN] = static_cast<cc_t>(std::min<std::uint64_t>(comm.MinimumReadSize, 255));
    // The division turns milliseconds into tenths of a second: 250 becomes 2, and anything below
    // 100 becomes 0. The cap at 255 keeps a large setting from wrapping in the one-byte field.
    t.c_cc[VTIME] =
        static_cast<cc_t>(std::min<std::uint64_t>(comm.InterCharacterTimeout / 100, 255));
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        const std::string err = errnoText("tcsetattr");
        ::close(fd);
        return err;
    }
    if (comm.Rs485Enable) {
        serial_rs485 rs{};
        rs.flags = SER_RS485_ENABLED;
        if (comm.Rs485RtsHighDuringSend) rs.flags |= SER_RS485_RTS_ON_SEND;
        if (comm.Rs485RtsHighAfterSend) rs.flags |= SER_RS485_RTS_AFTER_SEND;
        if (comm.Rs485RxDuringTx) rs.flags |= SER_RS485_RX_DURING_TX;
        // A negative delay counts as 0; cast directly to the unsigned field it would become a huge
        // one.
        rs.delay_rts_before_send =
            static_cast<__u32>(std::max<std::int64_t>(0, comm.Rs485DelayRtsBeforeSend));
        rs.delay_rts_after_send =
            static_cast<__u32>(std::max<std::int64_t>(0, comm.Rs485DelayRtsAfterSend));
        if (::ioctl(fd, TIOCSRS485, &rs) != 0) {
            const std::string err = errnoText("TIOCSRS485");
            ::close(fd);
            return err;
        }
    }
    if (const int flags = ::fcntl(fd, F_GETFL);
        flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const std::string err = errnoText("fcntl");
        ::close(fd);
        return err;
    }
    // From here on the object owns the descriptor.
    fd_ = fd;
    return {};
}

}  // namespace eq::devices::serial
