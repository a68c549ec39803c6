#pragma once

#include <memory>

#include "bridge/bridge_config.hpp"
#include "bridge/recording_adapter.hpp"
#include "bridge/traffic_recorder.hpp"
#include "transport/adapter.hpp"

namespace talo::detail {

// The box of one run: the adapter it created, with the recording of the debug channel wrapped
// around it when the run records, and whether it is open. The destructor closes an open box (a
// failing close is logged), so every way out of a run lets go of it; the recording's file is
// complete once the box is gone.
class RunBox {
public:
    RunBox(std::unique_ptr<CanFdAdapterLike> created, const UdpBridgeConfig& config);
    ~RunBox();
    RunBox(const RunBox&) = delete;
    RunBox& operator=(const RunBox&) = delete;

    // Opens the adapter with the run's bus settings; a failure propagates and leaves it closed.
    void open();
    // Closes an open adapter; a failure propagates, and the box counts as closed all the same.
    void close();
    // Closes an open adapter at the end of a run that already has an error to report, or of a
    // box that failed: a failing close is logged and does not hide that error.
    void close_keeping_failure();
    bool is_open() const { return open_; }

    // The adapter the run talks through (the recording one when it records).
    CanFdAdapterLike& adapter() { return *adapter_; }
    // The run's recording, or null.
    TrafficRecorder* recorder() { return recorder_.get(); }

private:
    const UdpBridgeConfig& config_;
    std::unique_ptr<CanFdAdapterLike> created_;
    std::unique_ptr<TrafficRecorder> recorder_;
    std::unique_ptr<RecordingAdapter> recording_;
    CanFdAdapterLike* adapter_;
    bool open_ = false;
};

}  // namespace talo::detail
