/*
 * Control interface of the virtual USBCANFD box (zlgcan.dll / ControlCANFD.dll built from sim/).
 *
 * Tests steer the box and look into it through these functions. They are exported with C
 * linkage from the same library as the ZCAN functions, so look them up in the library instance
 * that the code under test loaded, and both sides see one state:
 *
 *     auto reset = reinterpret_cast<decltype(&talo_sim_reset)>(library.symbol("talo_sim_reset"));
 *
 * Every function is thread-safe and may be called at any time, also while another thread is
 * inside ZCAN_ReceiveFD. Strings passed in are copied. See sim/README.md for the behaviour of the
 * box, the call-log line formats and the environment variables.
 *
 * With several boxes plugged in (TALO_SIM_BOXES), a device index below names a box by its place
 * in that list, whatever device type and index opened it.
 */
#ifndef TALO_ZCAN_SIM_CONTROL_H
#define TALO_ZCAN_SIM_CONTROL_H

#include <stddef.h>

/* Set by the library's own build to export the functions; empty for users. */
#ifndef TALO_SIM_CONTROL_API
#define TALO_SIM_CONTROL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* How the simulated module answers a handshake request for its own module ID. */
#define TALO_SIM_HANDSHAKE_ACCEPT 0 /* AB (cmd|0x80) id FB, and the debug channel moves */
#define TALO_SIM_HANDSHAKE_REFUSE 1 /* AB (cmd|0xC0) id FB, nothing moves */
#define TALO_SIM_HANDSHAKE_SILENT 2 /* no answer */

/* The state of a channel's CAN controller (talo_sim_set_bus_state), as ZCAN_ReadChannelErrInfo
 * reports it in error_code. */
#define TALO_SIM_BUS_ACTIVE 0  /* error active: no bit */
#define TALO_SIM_BUS_WARNING 1 /* error warning: bit 0x02 */
#define TALO_SIM_BUS_PASSIVE 2 /* error passive: bit 0x04 */
#define TALO_SIM_BUS_OFF 3     /* bus-off: bit 0x20, as talo_sim_set_bus_off */

/* Most entries kept in the call log and in the list of transmitted frames; later ones are
 * counted by nothing and dropped. talo_sim_reset and talo_sim_clear_logs start both anew. */
#define TALO_SIM_LOG_LIMIT 100000

/*
 * One CAN FD frame as the box sees it: a frame the host transmitted (talo_sim_transmitted), or a
 * record to put into a receive queue (talo_sim_queue_receive).
 */
typedef struct talo_sim_frame {
    unsigned int device_index; /* device index given to ZCAN_OpenDevice (the box's place in
                                  TALO_SIM_BOXES when set) */
    unsigned int channel;      /* channel index given to ZCAN_InitCAN */
    unsigned int can_id;       /* identifier plus flag bits: 0x80000000 extended, 0x40000000
                                  remote, 0x20000000 error frame */
    unsigned char len;         /* byte count; a queued record may claim more than 64 */
    unsigned char flags;       /* 0x01 bit-rate switch, 0x20 transmit echo */
    unsigned char data[64];
    unsigned int transmit_type;      /* transmitted frames: as the host set it; else unused */
    unsigned long long timestamp_us; /* transmitted frames: box time of the call; queued
                                        records: delivered exactly as given */
} talo_sim_frame;

/* ---- Whole box ------------------------------------------------------------------------------- */

/* Back to the state of a freshly loaded library: every device and channel closed (their handles
 * become invalid), modules back on USB, result rules, settings made here, last-error code and
 * both logs forgotten, every device plugged in, every controller error active with its counters
 * at 0, every module powered and on the bus, the call-log file closed. The environment is read
 * again at the next ZCAN_OpenDevice, and its timers (TALO_SIM_UNPLUG_AFTER_MS with
 * TALO_SIM_AWAY_MS, TALO_SIM_BUS_OFF_AFTER_MS, TALO_SIM_MODULE_READY_AFTER_MS,
 * TALO_SIM_POWER_CYCLE_AFTER_MS) count again from the next first open or start. */
TALO_SIM_CONTROL_API void talo_sim_reset(void);

/* ---- Results of driver functions ----------------------------------------------------------
 *
 * A result rule makes calls of one exported ZCAN function return `value` instead of doing their
 * work: the call is logged with that result and has no other effect (nothing is opened, set,
 * sent, received or closed). For ZCAN_OpenDevice and ZCAN_InitCAN a value of 0 means a null
 * handle (a failing ZCAN_OpenDevice also leaves the code of talo_sim_set_last_error); any other
 * value lets those two calls run normally. For ZCAN_ReceiveFD the value is returned as the count
 * and the array is not touched.
 *
 * `key` narrows a rule to some calls (NULL or "" = every call of the function):
 *   ZCAN_SetValue                               the path, e.g. "0/canfd_dbit_baud_rate"
 *   ZCAN_OpenDevice, ZCAN_CloseDevice,
 *   ZCAN_GetDeviceInf, ZCAN_IsDeviceOnLine       the device index in decimal, e.g. "0"
 *   every other function                        the channel index in decimal, e.g. "1"
 *
 * The rule set last that matches a call wins. Unknown function names are accepted and never
 * match.
 */

/* Every call of `function` returns `value`, until reset. */
TALO_SIM_CONTROL_API void talo_sim_set_result(const char* function, unsigned int value);
/* Calls of `function` whose key equals `key` return `value`, until reset. */
TALO_SIM_CONTROL_API void talo_sim_set_result_for(const char* function, const char* key,
                                                  unsigned int value);
/* The next `times` matching calls return `value`; later calls are not affected. */
TALO_SIM_CONTROL_API void talo_sim_set_result_times(const char* function, const char* key,
                                                    unsigned int value, unsigned int times);
/* ZCAN_TransmitFD accepts nothing (returns 0) on the first `tries` - 1 calls and works normally
 * from the call number `tries` on. 0 and 1 change nothing. */
TALO_SIM_CONTROL_API void talo_sim_accept_transmit_after(unsigned int tries);
/* Appends a step to a plan of ZCAN_TransmitFD calls: the next `calls` calls (0 = every later
 * call, until reset) each accept at most `max_frames` frames, the first ones of the array, and
 * return that count, as a real library returns the number its queue took. Steps run in order;
 * after the last one calls work normally. A call a result rule answers takes no step.
 * talo_sim_reset and talo_sim_clear_results forget the plan. */
TALO_SIM_CONTROL_API void talo_sim_limit_transmit(unsigned int max_frames, unsigned int calls);
/* Forgets every result rule, and the plan of talo_sim_limit_transmit. */
TALO_SIM_CONTROL_API void talo_sim_clear_results(void);

/* ---- Device -------------------------------------------------------------------------------
 * These override the environment until reset and apply at once to open devices. */

/* The thread's last error (errno here, GetLastError on Windows) that a failing ZCAN_OpenDevice
 * leaves behind. Default 0. */
TALO_SIM_CONTROL_API void talo_sim_set_last_error(unsigned int code);
/* can_Num reported by ZCAN_GetDeviceInf; also the number of channels ZCAN_InitCAN accepts
 * (0 = not reported: then channels 0..63 are accepted). */
TALO_SIM_CONTROL_API void talo_sim_set_can_num(unsigned int can_num);
/* str_Serial_Num reported by ZCAN_GetDeviceInf (at most 19 bytes are kept, NUL-terminated);
 * NULL restores the default. */
TALO_SIM_CONTROL_API void talo_sim_set_serial(const char* serial);
/* dr_Version reported by ZCAN_GetDeviceInf: major in the high byte, minor in the low byte. */
TALO_SIM_CONTROL_API void talo_sim_set_driver_version(unsigned int version);
/* error_code reported by ZCAN_ReadChannelErrInfo (both builds export it). Default 0. The state
 * of the channel's controller adds its bit to it (talo_sim_set_bus_state, talo_sim_set_bus_off). */
TALO_SIM_CONTROL_API void talo_sim_set_channel_error(unsigned int error_code);
/* Pulls the USB cable of the box with this device index, whether it is open or not: from now on
 * ZCAN_IsDeviceOnLine answers STATUS_OFFLINE (3), ZCAN_ReceiveFD waits as asked and returns 0,
 * ZCAN_TransmitFD accepts nothing (returns 0, nothing recorded or heard by the module), the
 * module's telemetry stops reaching the host, and ZCAN_OpenDevice of that index gives a null
 * handle. ZCAN_ResetCAN, ZCAN_ClearBuffer and ZCAN_CloseDevice still work, and so does every
 * other call. Overrides TALO_SIM_UNPLUG_AFTER_MS and TALO_SIM_AWAY_MS for that index until
 * reset. */
TALO_SIM_CONTROL_API void talo_sim_unplug(unsigned int device_index);
/* As talo_sim_unplug, and the cable goes back by itself `away_ms` milliseconds later, as
 * talo_sim_replug would put it: the old handles work again and a new open works. The modules keep
 * their debug channel (CAN FD or USB) all the while. A later talo_sim_unplug or talo_sim_replug of
 * the index replaces it. Through the environment: TALO_SIM_AWAY_MS with TALO_SIM_UNPLUG_AFTER_MS
 * (then the unplug comes once per device index until reset, counted from that index's first
 * successful ZCAN_OpenDevice; later opens do not start it again). */
TALO_SIM_CONTROL_API void talo_sim_unplug_for(unsigned int device_index, unsigned int away_ms);
/* Puts the cable back: the device works again through the handles it had, and stays plugged in
 * whatever TALO_SIM_UNPLUG_AFTER_MS says, until reset. */
TALO_SIM_CONTROL_API void talo_sim_replug(unsigned int device_index);

/* ---- Channel --------------------------------------------------------------------------------- */

/* Puts the open channel `channel` of the open device `device_index` bus-off, as a controller goes
 * after too many errors, until ZCAN_ResetCAN of that channel, ZCAN_CloseDevice of its device or
 * talo_sim_reset. While bus-off, ZCAN_ReadChannelErrInfo sets bit 0x20 in error_code (besides the
 * code of talo_sim_set_channel_error), ZCAN_ReadChannelStatus shows the transmit error counter,
 * past 255 on a real controller, as 255 (the receive counter stays), ZCAN_TransmitFD accepts
 * nothing (returns 0, nothing recorded or heard by the module) and the module's telemetry stops
 * reaching the channel; ZCAN_IsDeviceOnLine still answers STATUS_ONLINE (2), records queued already
 * can still be received, and every other call works. A channel that is not open (never set up,
 * reset, or of a device that is not open) is left alone. Through the environment:
 * TALO_SIM_BUS_OFF_AFTER_MS, a channel goes bus-off that long after its first ZCAN_StartCAN, once
 * per channel until reset (if it is not started then, when it is next started). */
TALO_SIM_CONTROL_API void talo_sim_set_bus_off(unsigned int device_index, unsigned int channel);

/* Gives the controller of the open channel `channel` of the open device `device_index` a state
 * (TALO_SIM_BUS_*) and its transmit and receive error counters (above 255 they show as 255),
 * until ZCAN_ResetCAN of that channel, ZCAN_CloseDevice of its device, talo_sim_reset or the next
 * call; nobody on the bus may raise them further (talo_sim_set_nobody_on_bus). The counters are
 * taken as given whatever the state. ZCAN_ReadChannelErrInfo adds the state's bit to error_code,
 * ZCAN_ReadChannelStatus reports the counters. TALO_SIM_BUS_OFF behaves as talo_sim_set_bus_off
 * (nothing sent, telemetry lost) with the counters given; any other state sends and receives as
 * usual, so TALO_SIM_BUS_ACTIVE also ends a bus-off. Returns 1, or 0 when there is no such open
 * channel or the state is not one of TALO_SIM_BUS_* (then nothing changes). Until then, and after
 * a reset of the channel, its controller is error active with both counters at 0. */
TALO_SIM_CONTROL_API int talo_sim_set_bus_state(unsigned int device_index, unsigned int channel,
                                                int state, unsigned int tx_errors,
                                                unsigned int rx_errors);

/* Nonzero: no module on any channel's bus, as on a bench whose module is unplugged or unpowered.
 * Nothing answers a handshake, no telemetry or check frame comes, and nothing acknowledges what
 * the host sends: ZCAN_TransmitFD still accepts and records the frames (the host cannot tell at
 * once) but the ZLG echo does not come, and the controller, sending each frame again and again,
 * is error passive with its transmit error counter at 128 from the first such frame on (the
 * counter climbs 8 a try and stops at 128, where a passive controller no longer counts missing
 * acknowledgements; a higher counter stays); the receive counter is unchanged. Records queued
 * with talo_sim_queue_receive still arrive. 0 puts the modules back (until then they heard
 * nothing; telemetry starts afresh). Overrides TALO_SIM_NOBODY_ON_BUS=1 until reset. */
TALO_SIM_CONTROL_API void talo_sim_set_nobody_on_bus(int nobody);

/* ---- Simulated module ------------------------------------------------------------------------ */

/* One of TALO_SIM_HANDSHAKE_*; other values are ignored. */
TALO_SIM_CONTROL_API void talo_sim_set_handshake(int answer);
/* The module ID the module answers to (1..127; other values are ignored). */
TALO_SIM_CONTROL_API void talo_sim_set_module_id(unsigned int module_id);
/* Telemetry rate in ANO PT V8 frames per second while on CAN FD; 0 stops telemetry. */
TALO_SIM_CONTROL_API void talo_sim_set_telemetry_hz(unsigned int frames_per_second);
/* Every module answers nothing for `ms` milliseconds from now, as one that has no power yet: no
 * handshake answer of any kind, no check frame, no telemetry. What the host sends meanwhile is not
 * heard (nor kept for later); modules keep their debug channel, and telemetry starts afresh when
 * they are ready. 0 = ready at once. Overrides TALO_SIM_MODULE_READY_AFTER_MS (the same time,
 * counted from the first successful ZCAN_OpenDevice) until reset. */
TALO_SIM_CONTROL_API void talo_sim_set_module_ready_after(unsigned int ms);
/* Every module loses power now for `off_ms` milliseconds, as one switched off and on again: while
 * off it answers nothing (no handshake answer, no check frame, no telemetry) and hears nothing;
 * then it is back with its debug channel on USB, so that no telemetry comes until a handshake
 * switches it to CAN FD. 0 = back at once, on USB. Replaces the power cycle of
 * TALO_SIM_POWER_CYCLE_AFTER_MS (once until reset, 500 ms off, counted from the first successful
 * ZCAN_OpenDevice) until reset. */
TALO_SIM_CONTROL_API void talo_sim_power_cycle(unsigned int off_ms);
/* 1 when the module on that channel has its debug channel on CAN FD, 0 when on USB. The module
 * keeps its state across device close and open; only talo_sim_reset and a power cycle
 * (talo_sim_power_cycle) send it back to USB. */
TALO_SIM_CONTROL_API int talo_sim_module_on_canfd(unsigned int device_index, unsigned int channel);

/* ---- Receive queue --------------------------------------------------------------------------- */

/* Appends one record, exactly as given (flags, len up to 255, timestamp), to the receive queue
 * of frame->channel on the open device frame->device_index. The channel must be set up with
 * ZCAN_InitCAN. Returns 1 when queued, 0 when there is no such channel. An error frame as the
 * driver reports one is a record with flag 0x20000000 in can_id. */
TALO_SIM_CONTROL_API int talo_sim_queue_receive(const talo_sim_frame* frame);

/* ---- Queries --------------------------------------------------------------------------------- */

/* Devices open now (opened and not closed). */
TALO_SIM_CONTROL_API unsigned int talo_sim_open_devices(void);
/* Channels open now: set up by ZCAN_InitCAN (or started again), not reset by ZCAN_ResetCAN,
 * on a device that is still open. */
TALO_SIM_CONTROL_API unsigned int talo_sim_open_channels(void);

/* Number of logged calls of `function` (NULL or "" = all functions). */
TALO_SIM_CONTROL_API size_t talo_sim_call_count(const char* function);
/* The logged calls of `function` (NULL or "" = all), in call order, one line each ending in
 * '\n', e.g. "ZCAN_SetValue(dev0, 0/canfd_abit_baud_rate, 1000000) = 1". Writes at most
 * size - 1 bytes and a NUL into `buffer` (nothing when size is 0) and returns the length of the
 * whole text, so that a call with size 0 tells how much room is needed. */
TALO_SIM_CONTROL_API size_t talo_sim_call_log(const char* function, char* buffer, size_t size);

/* Number of frames the box accepted from ZCAN_TransmitFD, on every device and channel. */
TALO_SIM_CONTROL_API size_t talo_sim_transmitted_count(void);
/* Copies transmitted frame number `index` (0 = first) into `frame`; returns 1, or 0 when there
 * is no such frame. */
TALO_SIM_CONTROL_API int talo_sim_transmitted(size_t index, talo_sim_frame* frame);

/* Empties the call log and the list of transmitted frames; nothing else changes (a call-log file
 * named by TALO_SIM_CALL_LOG_FILE keeps its lines). */
TALO_SIM_CONTROL_API void talo_sim_clear_logs(void);

#ifdef __cplusplus
}
#endif

#endif /* TALO_ZCAN_SIM_CONTROL_H */
