#include "adapters/pcan_adapter.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/dynamic_library.hpp"
#include "platform/process_info.hpp"
#include "transport/errors.hpp"
#include "transport/hex_text.hpp"

namespace talo {

namespace pcan {

// ---- PCAN-Basic, declared from its documented values and layouts ------------------------------

namespace {

using Handle = std::uint16_t;
using Status = std::uint32_t;

constexpr Handle PCAN_NONEBUS = 0x00;

constexpr Status PCAN_ERROR_OK = 0x0;
constexpr Status PCAN_ERROR_XMTFULL = 0x1;
constexpr Status PCAN_ERROR_QRCVEMPTY = 0x20;
constexpr Status PCAN_ERROR_QXMTFULL = 0x80;

constexpr std::uint8_t PCAN_MESSAGE_EXTENDED = 0x02;
constexpr std::uint8_t PCAN_MESSAGE_FD = 0x04;
constexpr std::uint8_t PCAN_MESSAGE_BRS = 0x08;

constexpr std::uint8_t PCAN_MODE_STANDARD = 0x00;
constexpr std::uint8_t PCAN_MODE_EXTENDED = 0x02;

constexpr std::uint8_t PCAN_RECEIVE_EVENT = 0x03;
constexpr std::uint8_t PCAN_MESSAGE_FILTER = 0x04;
constexpr std::uint8_t PCAN_ATTACHED_CHANNELS_COUNT = 0x2A;
constexpr std::uint8_t PCAN_ATTACHED_CHANNELS = 0x2B;
constexpr std::uint8_t PCAN_ALLOW_ECHO_FRAMES = 0x2C;

constexpr std::uint32_t PCAN_PARAMETER_ON = 1;
constexpr std::uint32_t PCAN_FILTER_CLOSE = 0;
constexpr std::uint32_t PCAN_FILTER_OPEN = 1;

constexpr std::uint16_t kLanguageEnglish = 0x09;
constexpr std::size_t kErrorTextSize = 256;

struct TPCANMsgFD {
    std::uint32_t ID;
    std::uint8_t MSGTYPE;
    std::uint8_t DLC;  // a DLC code, not a length
    std::array<std::uint8_t, 64> DATA;
};

struct TPCANChannelInformation {
    std::uint16_t channel_handle;
    std::uint8_t device_type;
    std::uint8_t controller_number;
    std::uint32_t device_features;
    std::array<char, 33> device_name;
    std::uint32_t device_id;
    std::uint32_t channel_condition;
};

static_assert(sizeof(TPCANMsgFD) == 72);
static_assert(offsetof(TPCANMsgFD, ID) == 0);
static_assert(offsetof(TPCANMsgFD, MSGTYPE) == 4);
static_assert(offsetof(TPCANMsgFD, DLC) == 5);
static_assert(offsetof(TPCANMsgFD, DATA) == 6);

static_assert(sizeof(TPCANChannelInformation) == 52);
static_assert(offsetof(TPCANChannelInformation, channel_handle) == 0);
static_assert(offsetof(TPCANChannelInformation, device_type) == 2);
static_assert(offsetof(TPCANChannelInformation, controller_number) == 3);
static_assert(offsetof(TPCANChannelInformation, device_features) == 4);
static_assert(offsetof(TPCANChannelInformation, device_name) == 8);
static_assert(offsetof(TPCANChannelInformation, device_id) == 44);
static_assert(offsetof(TPCANChannelInformation, channel_condition) == 48);

// 64-bit Windows has a single calling convention, so the types carry none.
struct Functions {
    Status (*CAN_InitializeFD)(Handle channel, char* bitrate) = nullptr;
    Status (*CAN_Uninitialize)(Handle channel) = nullptr;
    Status (*CAN_ReadFD)(Handle channel, TPCANMsgFD* message,
                         std::uint64_t* timestamp_us) = nullptr;
    Status (*CAN_WriteFD)(Handle channel, TPCANMsgFD* message) = nullptr;
    Status (*CAN_FilterMessages)(Handle channel, std::uint32_t from_id, std::uint32_t to_id,
                                 std::uint8_t mode) = nullptr;
    Status (*CAN_GetValue)(Handle channel, std::uint8_t parameter, void* buffer,
                           std::uint32_t length) = nullptr;
    Status (*CAN_SetValue)(Handle channel, std::uint8_t parameter, void* buffer,
                           std::uint32_t length) = nullptr;
    Status (*CAN_GetErrorText)(Status status, std::uint16_t language, char* buffer) = nullptr;
};

// ---- channels ----------------------------------------------------------------------------------

constexpr int kUsbChannels = 16;

// PCAN_USBBUS1..8 are 0x51..0x58, PCAN_USBBUS9..16 are 0x509..0x510.
constexpr Handle usb_handle(int index) {
    return static_cast<Handle>(index <= 8 ? 0x50 + index : 0x500 + index);
}

std::string usb_name(int index) {
    return "PCAN_USBBUS" + std::to_string(index);
}

std::optional<std::string> name_of_handle(Handle handle) {
    for (int index = 1; index <= kUsbChannels; ++index) {
        if (usb_handle(index) == handle) {
            return usb_name(index);
        }
    }
    return std::nullopt;
}

// ---- bit timing --------------------------------------------------------------------------------

struct PhaseLimits {
    std::string_view word;  // the phase in messages
    int brp;
    int tseg1;
    int tseg2;
    int sjw;
};

constexpr PhaseLimits kNominalLimits{"仲裁段", 1024, 256, 128, 128};
constexpr PhaseLimits kDataLimits{"数据段", 1024, 32, 16, 16};
constexpr std::array<std::int64_t, 6> kClocksMhz{20, 24, 30, 40, 60, 80};

std::string number_text(double value) {
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

// Every timing of one phase, by rising prescaler. For each prescaler whose bit is a whole number
// N of quanta: tseg1 = round(sample point × N) − 1 (halves away from zero), tseg2 = N − 1 − tseg1,
// sjw = tseg2, kept when all lie within the phase's ranges.
std::vector<PhaseTiming> phase_timings(std::int64_t f_clock, std::int64_t bitrate,
                                       double sample_point, const PhaseLimits& limits) {
    std::vector<PhaseTiming> timings;
    if (bitrate <= 0 || !(sample_point > 0.0 && sample_point < 100.0)) {
        return timings;
    }
    for (int brp = 1; brp <= limits.brp; ++brp) {
        const std::int64_t quantum_rate = bitrate * brp;
        if (quantum_rate > f_clock || f_clock % quantum_rate != 0) {
            continue;
        }
        const std::int64_t quanta = f_clock / quantum_rate;
        const std::int64_t tseg1 =
            std::llround(sample_point * static_cast<double>(quanta) / 100.0) - 1;
        const std::int64_t tseg2 = quanta - 1 - tseg1;
        if (tseg1 < 1 || tseg1 > limits.tseg1 || tseg2 < 1 || tseg2 > limits.tseg2 ||
            tseg2 > limits.sjw) {
            continue;
        }
        timings.push_back(PhaseTiming{.brp = brp,
                                      .tseg1 = static_cast<int>(tseg1),
                                      .tseg2 = static_cast<int>(tseg2),
                                      .sjw = static_cast<int>(tseg2)});
    }
    return timings;
}

std::string no_timing(const PhaseLimits& limits, std::int64_t f_clock, std::int64_t bitrate,
                      double sample_point) {
    return "时钟 " + std::to_string(f_clock) + " Hz 下没有适合" + std::string(limits.word) + " " +
           std::to_string(bitrate) + " bit/s、采样点 " + number_text(sample_point) + "% 的位定时";
}

// ---- the loaded library ------------------------------------------------------------------------

constexpr std::string_view kLibraryWord = "PCAN-Basic";
constexpr std::string_view kWindowsFile = "PCANBasic.dll";
constexpr std::string_view kPosixFile = "libpcanbasic.so";
constexpr const char* kLibraryVariable = "TALO_CANFD_PCAN_LIB";

}  // namespace

struct Library {
    std::unique_ptr<platform::DynamicLibrary> file;
    Functions fn;
};

namespace {

std::string missing_library_message() {
    return "PCAN 适配器需要安装 " + std::string(kLibraryWord);
}

// Libraries by what named them (the variable's path, or "" for the system's), loaded once and
// kept until the process ends: the cache is never destroyed, not even at exit.
struct LibraryCache {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Library>> libraries;
};

LibraryCache& library_cache() {
    union Holder {
        LibraryCache cache;
        Holder() : cache() {}
        ~Holder() {}
    };
    static Holder holder;
    return holder.cache;
}

template <typename Function>
void bind(const Library& library, const char* name, Function& slot) {
    void* symbol = library.file->symbol(name);
    if (symbol == nullptr) {
        throw AdapterOpenError(missing_library_message());
    }
    slot = std::bit_cast<Function>(symbol);
}

// PCAN-Basic, loaded and bound; AdapterOpenError when it cannot be loaded or lacks a function.
const Library& require_library() {
    const auto variable = platform::environment_variable(kLibraryVariable);
    const std::string path = variable.value_or("");
    LibraryCache& cache = library_cache();
    const std::lock_guard lock(cache.mutex);
    if (const auto found = cache.libraries.find(path); found != cache.libraries.end()) {
        return *found->second;
    }
    auto library = std::make_unique<Library>();
    try {
        library->file = path.empty()
                            ? platform::DynamicLibrary::load_by_name(kWindowsFile, kPosixFile)
                            : platform::DynamicLibrary::load(platform::path_from_utf8(path));
    } catch (const std::exception&) {
        throw AdapterOpenError(missing_library_message());
    }
    Functions& fn = library->fn;
    bind(*library, "CAN_InitializeFD", fn.CAN_InitializeFD);
    bind(*library, "CAN_Uninitialize", fn.CAN_Uninitialize);
    bind(*library, "CAN_ReadFD", fn.CAN_ReadFD);
    bind(*library, "CAN_WriteFD", fn.CAN_WriteFD);
    bind(*library, "CAN_FilterMessages", fn.CAN_FilterMessages);
    bind(*library, "CAN_GetValue", fn.CAN_GetValue);
    bind(*library, "CAN_SetValue", fn.CAN_SetValue);
    bind(*library, "CAN_GetErrorText", fn.CAN_GetErrorText);
    return *cache.libraries.emplace(path, std::move(library)).first->second;
}

// The library's English text for a status, with the status; our own words when it has none.
std::string error_text(const Library& library, Status status) {
    std::array<char, kErrorTextSize + 1> buffer{};
    const std::string code = "0x" + hex_upper(status);
    if (library.fn.CAN_GetErrorText(status, kLanguageEnglish, buffer.data()) != PCAN_ERROR_OK ||
        buffer.front() == '\0') {
        return "PCAN-Basic 状态 " + code;
    }
    return std::string(buffer.data()) + " (" + code + ")";
}

void check(const Library& library, Status status) {
    if (status != PCAN_ERROR_OK) {
        throw PcanLibraryError(status, error_text(library, status));
    }
}

void set_u32(const Library& library, Handle handle, std::uint8_t parameter, std::uint32_t value) {
    check(library, library.fn.CAN_SetValue(handle, parameter, &value, sizeof value));
}

// ---- messages ----------------------------------------------------------------------------------

constexpr std::array<std::size_t, 16> kDlcLengths{0, 1,  2,  3,  4,  5,  6,  7,
                                                  8, 12, 16, 20, 24, 32, 48, 64};
constexpr std::uint32_t kStandardIdMax = 0x7FF;
constexpr std::uint32_t kExtendedIdMax = 0x1FFFFFFF;
constexpr std::size_t kClassicMaxLength = 8;
constexpr int kFlushLimit = 1024;
constexpr std::string_view kNotOpen = "PCAN 适配器尚未打开";

std::optional<CanFdFrame> to_frame(const TPCANMsgFD& message, std::uint64_t timestamp_us) {
    if ((message.MSGTYPE & PCAN_MESSAGE_EXTENDED) != 0 || message.ID > kStandardIdMax) {
        return std::nullopt;
    }
    const bool fd = (message.MSGTYPE & PCAN_MESSAGE_FD) != 0;
    const std::size_t length =
        fd ? dlc_to_length(message.DLC) : std::min<std::size_t>(message.DLC, kClassicMaxLength);
    return CanFdFrame(message.ID, Bytes(message.DATA.begin(), message.DATA.begin() + length), fd,
                      (message.MSGTYPE & PCAN_MESSAGE_BRS) != 0,
                      static_cast<double>(timestamp_us) / 1e6);
}

// The closest form PCAN-Basic's filter has for (identifier, mask): one range of identifiers.
// Bits the mask leaves out may take any value, so the range runs from the identifier with them
// all clear to the identifier with them all set. It holds every identifier the filter accepts,
// and no other when the mask's zero bits are all at the bottom (0x7F0 gives 0x790..0x79F, a full
// mask one identifier); a mask with zero bits between ones lets some more through.
struct FilterRange {
    std::uint32_t from;
    std::uint32_t to;
    std::uint8_t mode;
};

FilterRange filter_range(const CanFilter& filter) {
    const std::uint32_t width = filter.extended ? kExtendedIdMax : kStandardIdMax;
    const auto mask = static_cast<std::uint32_t>(filter.can_mask) & width;
    const auto from = static_cast<std::uint32_t>(filter.can_id) & mask;
    return FilterRange{.from = from,
                       .to = from | (~mask & width),
                       .mode = filter.extended ? PCAN_MODE_EXTENDED : PCAN_MODE_STANDARD};
}

// ---- detection ---------------------------------------------------------------------------------

// At most this many records are asked for; a larger count is taken as a failure.
constexpr std::uint32_t kMaxAttached = 256;

std::string device_name(const TPCANChannelInformation& info) {
    std::string name;
    for (const char c : info.device_name) {
        if (c == '\0') {
            break;
        }
        if (static_cast<unsigned char>(c) < 0x80) {
            name += c;
        }
    }
    return name;
}

// Every field of the record, written out.
std::string describe(const TPCANChannelInformation& info, const std::string& channel) {
    return "channel=" + channel + ", channel_handle=0x" + hex_upper(info.channel_handle) +
           ", device_name=" + device_name(info) +
           ", device_type=" + std::to_string(info.device_type) +
           ", controller_number=" + std::to_string(info.controller_number) +
           ", device_features=0x" + hex_upper(info.device_features) +
           ", device_id=" + std::to_string(info.device_id) +
           ", channel_condition=" + std::to_string(info.channel_condition);
}

// The channels the library reports that have a name here, in its order; empty when it reports
// none or fails on the way.
std::vector<ChannelInfo> detect_channels(const Library& library) {
    std::uint32_t count = 0;
    if (library.fn.CAN_GetValue(PCAN_NONEBUS, PCAN_ATTACHED_CHANNELS_COUNT, &count, sizeof count) !=
            PCAN_ERROR_OK ||
        count == 0 || count > kMaxAttached) {
        return {};
    }
    std::vector<TPCANChannelInformation> records(count);
    if (library.fn.CAN_GetValue(
            PCAN_NONEBUS, PCAN_ATTACHED_CHANNELS, records.data(),
            static_cast<std::uint32_t>(records.size() * sizeof(TPCANChannelInformation))) !=
        PCAN_ERROR_OK) {
        return {};
    }
    std::vector<ChannelInfo> channels;
    for (const auto& info : records) {
        const auto name = name_of_handle(info.channel_handle);
        if (!name) {
            continue;
        }
        channels.push_back(ChannelInfo{
            .adapter = "pcan",
            .channel = *name,
            .description = describe(info, *name),
            .serial =
                info.device_id != 0 ? std::optional(std::to_string(info.device_id)) : std::nullopt,
        });
    }
    return channels;
}

std::vector<ChannelInfo> fixed_channels() {
    std::vector<ChannelInfo> channels;
    for (int index = 1; index <= kUsbChannels; ++index) {
        channels.push_back(ChannelInfo{
            .adapter = "pcan", .channel = usb_name(index), .description = "PCAN USB 通道"});
    }
    return channels;
}

}  // namespace

// Both phases are derived by phase_timings(); of all pairs, one with the same prescaler in both
// phases is preferred (the quanta of the two phases then line up), then the lowest data-phase
// prescaler, then the lowest nominal one (finer quanta place the sample point more exactly).
// Each prescaler gives exactly one timing, so the prescalers decide. At 80 MHz with 75 % and
// 70 %: 1M+5M, 1M+4M and 1M+2M run both phases at brp 1; 1M+1M at brp 2.
FdTiming derive_fd_timing(std::int64_t f_clock, std::int64_t nominal_bitrate,
                          double nominal_sample_point, std::int64_t data_bitrate,
                          double data_sample_point) {
    const bool known_clock =
        f_clock > 0 && f_clock % 1'000'000 == 0 &&
        std::find(kClocksMhz.begin(), kClocksMhz.end(), f_clock / 1'000'000) != kClocksMhz.end();
    if (!known_clock) {
        throw std::invalid_argument("PCAN 不支持时钟 " + std::to_string(f_clock) +
                                    " Hz，可用 20、24、30、40、60、80 MHz");
    }
    const auto nominal =
        phase_timings(f_clock, nominal_bitrate, nominal_sample_point, kNominalLimits);
    if (nominal.empty()) {
        throw std::invalid_argument(
            no_timing(kNominalLimits, f_clock, nominal_bitrate, nominal_sample_point));
    }
    const auto data = phase_timings(f_clock, data_bitrate, data_sample_point, kDataLimits);
    if (data.empty()) {
        throw std::invalid_argument(
            no_timing(kDataLimits, f_clock, data_bitrate, data_sample_point));
    }
    const auto order = [](const PhaseTiming& n, const PhaseTiming& d) {
        return std::tuple(n.brp != d.brp, d.brp, n.brp);
    };
    std::optional<FdTiming> best;
    for (const auto& n : nominal) {
        for (const auto& d : data) {
            if (!best || order(n, d) < order(best->nominal, best->data)) {
                best = FdTiming{.f_clock = f_clock, .nominal = n, .data = d};
            }
        }
    }
    return *best;
}

std::string bitrate_text(const FdTiming& timing) {
    const auto& n = timing.nominal;
    const auto& d = timing.data;
    return "f_clock=" + std::to_string(timing.f_clock) + ",nom_brp=" + std::to_string(n.brp) +
           ",nom_tseg1=" + std::to_string(n.tseg1) + ",nom_tseg2=" + std::to_string(n.tseg2) +
           ",nom_sjw=" + std::to_string(n.sjw) + ",data_brp=" + std::to_string(d.brp) +
           ",data_tseg1=" + std::to_string(d.tseg1) + ",data_tseg2=" + std::to_string(d.tseg2) +
           ",data_sjw=" + std::to_string(d.sjw);
}

std::size_t dlc_to_length(std::uint8_t dlc) {
    return kDlcLengths[std::min<std::size_t>(dlc, kDlcLengths.size() - 1)];
}

std::uint8_t length_to_dlc(std::size_t length) {
    const auto code = std::lower_bound(kDlcLengths.begin(), kDlcLengths.end(), length);
    if (code == kDlcLengths.end()) {
        throw std::invalid_argument("CAN FD 数据长度应为 0-64，当前为 " + std::to_string(length));
    }
    return static_cast<std::uint8_t>(code - kDlcLengths.begin());
}

std::optional<std::uint16_t> channel_handle(std::string_view name) {
    for (int index = 1; index <= kUsbChannels; ++index) {
        if (name == usb_name(index)) {
            return usb_handle(index);
        }
    }
    return std::nullopt;
}

}  // namespace pcan

PcanLibraryError::~PcanLibraryError() = default;

PcanAdapter::~PcanAdapter() {
    try {
        close();
    } catch (const PcanLibraryError&) {
        // Nobody is left to tell; the channel is forgotten all the same.
    }
}

std::vector<ChannelInfo> PcanAdapter::enumerate_channels() {
    auto channels = pcan::detect_channels(pcan::require_library());
    return channels.empty() ? pcan::fixed_channels() : channels;
}

void PcanAdapter::open(const BusConfig& config) {
    const pcan::Library& library = pcan::require_library();
    if (!config.fd_enabled) {
        throw AdapterOpenError("PCAN 适配器需要启用 CANFD");
    }
    // Within the system an adapter is opened once. Should it be opened again while it holds a
    // bus, that bus is shut down first rather than left open and out of reach.
    if (bus_) {
        try {
            close();
        } catch (const PcanLibraryError&) {
        }
    }
    try {
        const auto timing =
            pcan::derive_fd_timing(config.f_clock, config.nominal_bitrate, config.nom_sample_point,
                                   config.data_bitrate, config.data_sample_point);
        const auto handle = pcan::channel_handle(config.channel);
        if (!handle) {
            throw std::invalid_argument("未知的 PCAN 通道，可用 PCAN_USBBUS1 到 PCAN_USBBUS16");
        }
        std::string bitrate = pcan::bitrate_text(timing);
        pcan::check(library, library.fn.CAN_InitializeFD(*handle, bitrate.data()));
        try {
            if (config.receive_own_messages) {
                pcan::set_u32(library, *handle, pcan::PCAN_ALLOW_ECHO_FRAMES,
                              pcan::PCAN_PARAMETER_ON);
            }
            receive_event_ = platform::ReceiveEvent::connect(
                [&](platform::ReceiveEventAccess access, void* buffer, std::uint32_t size) {
                    pcan::check(library,
                                access == platform::ReceiveEventAccess::read
                                    ? library.fn.CAN_GetValue(*handle, pcan::PCAN_RECEIVE_EVENT,
                                                              buffer, size)
                                    : library.fn.CAN_SetValue(*handle, pcan::PCAN_RECEIVE_EVENT,
                                                              buffer, size));
                });
        } catch (...) {
            library.fn.CAN_Uninitialize(*handle);
            throw;
        }
        library_ = &library;
        bus_ = *handle;
        config_ = config;
    } catch (const std::exception& error) {
        throw AdapterOpenError("打开 PCAN 通道失败 " + config.channel + ": " + error.what());
    }
}

void PcanAdapter::close() {
    if (!bus_) {
        return;
    }
    const pcan::Library& library = *library_;
    const std::uint16_t handle = *bus_;
    bus_.reset();
    config_.reset();
    library_ = nullptr;
    const pcan::Status status = library.fn.CAN_Uninitialize(handle);
    // The library has let go of the event with the channel.
    receive_event_.reset();
    pcan::check(library, status);
}

void PcanAdapter::set_filters(const std::vector<CanFilter>& filters) {
    const pcan::Library& library = require_bus();
    try {
        // Closing first makes the ranges below replace the filter instead of widening it.
        pcan::set_u32(library, *bus_, pcan::PCAN_MESSAGE_FILTER,
                      filters.empty() ? pcan::PCAN_FILTER_OPEN : pcan::PCAN_FILTER_CLOSE);
        for (const auto& filter : filters) {
            const auto range = pcan::filter_range(filter);
            pcan::check(library,
                        library.fn.CAN_FilterMessages(*bus_, range.from, range.to, range.mode));
        }
    } catch (const PcanLibraryError& error) {
        throw TransportError("设置 PCAN 过滤器失败: " + std::string(error.what()));
    }
}

void PcanAdapter::send_fd(const CanFdFrame& frame) {
    if (!bus_) {
        pcan::require_library();
    }
    const pcan::Library& library = require_bus();
    pcan::TPCANMsgFD message{};
    message.ID = frame.arbitration_id();
    message.MSGTYPE = pcan::PCAN_MESSAGE_FD;
    if (frame.bitrate_switch()) {
        message.MSGTYPE |= pcan::PCAN_MESSAGE_BRS;
    }
    // A length no DLC code has goes with the next larger code, the rest zero.
    message.DLC = pcan::length_to_dlc(frame.data().size());
    std::copy(frame.data().begin(), frame.data().end(), message.DATA.begin());

    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(0, config_->tx_timeout_ms));
    for (;;) {
        const pcan::Status status = library.fn.CAN_WriteFD(*bus_, &message);
        if (status == pcan::PCAN_ERROR_OK) {
            return;
        }
        const bool queue_full =
            (status & (pcan::PCAN_ERROR_XMTFULL | pcan::PCAN_ERROR_QXMTFULL)) != 0;
        if (!queue_full || Clock::now() >= deadline) {
            throw TransportError("PCAN 发送失败 id=0x" + hex_upper(frame.arbitration_id()) + ": " +
                                 pcan::error_text(library, status));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::optional<CanFdFrame> PcanAdapter::recv(int timeout_ms) {
    const pcan::Library& library = require_bus();
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeout_ms));
    for (;;) {
        pcan::TPCANMsgFD message{};
        std::uint64_t timestamp_us = 0;
        const pcan::Status status = library.fn.CAN_ReadFD(*bus_, &message, &timestamp_us);
        if (status == pcan::PCAN_ERROR_OK) {
            // An extended identifier ends the receive at once, without waiting any longer.
            return pcan::to_frame(message, timestamp_us);
        }
        if ((status & pcan::PCAN_ERROR_QRCVEMPTY) == 0) {
            throw TransportError("PCAN 接收失败: " + pcan::error_text(library, status));
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        try {
            receive_event_->wait(left);
        } catch (const std::system_error& error) {
            throw TransportError("PCAN 接收失败: " + std::string(error.what()));
        }
    }
}

void PcanAdapter::flush_rx() {
    require_bus();
    for (int read = 0; read < pcan::kFlushLimit; ++read) {
        if (!recv(0)) {
            return;
        }
    }
}

std::optional<platform::WaitHandle> PcanAdapter::receive_wait_handle() const {
    if (!bus_ || !receive_event_) {
        return std::nullopt;
    }
    return receive_event_->handle();
}

AdapterCapabilities PcanAdapter::get_capabilities() const {
    return AdapterCapabilities{
        .supports_can_fd = true,
        .max_dlc = 64,
        .can_set_bitrate = true,
        .can_set_data_bitrate = true,
        .supports_hw_timestamp = true,
        .supports_listen_only = false,
        .driver_name = std::string(pcan::kLibraryWord) + " pcan",
        .driver_version = std::nullopt,
        .channel_serial = std::nullopt,
        .vendor = "PEAK-System",
    };
}

const pcan::Library& PcanAdapter::require_bus() const {
    if (!bus_) {
        throw TransportError(std::string(pcan::kNotOpen));
    }
    return *library_;
}

}  // namespace talo
