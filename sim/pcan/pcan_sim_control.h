/*
 * Control interface of the virtual PCAN-Basic (libpcanbasic.so / PCANBasic.dll built from
 * sim/pcan/).
 *
 * Tests steer the library and look into it through these functions. They are exported with C
 * linkage from the same library as the CAN_* functions, so look them up in the library instance
 * that the code under test loaded, and both sides see one state:
 *
 *     auto reset = reinterpret_cast<decltype(&talo_pcan_sim_reset)>(
 *         library.symbol("talo_pcan_sim_reset"));
 *
 * Every function is thread-safe and may be called at any time. Strings passed in are copied.
 * See sim/pcan/README.md for the behaviour of the library and the environment variables.
 */
#ifndef TALO_PCAN_SIM_CONTROL_H
#define TALO_PCAN_SIM_CONTROL_H

#include <stddef.h>

/* Set by the library's own build to export the functions; empty for users. */
#ifndef TALO_PCAN_SIM_API
#define TALO_PCAN_SIM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* How the simulated module answers a handshake request for its own module ID. */
#define TALO_PCAN_SIM_HANDSHAKE_ACCEPT 0 /* AB (cmd|0x80) id FB, and the debug channel moves */
#define TALO_PCAN_SIM_HANDSHAKE_REFUSE 1 /* AB (cmd|0xC0) id FB, nothing moves */
#define TALO_PCAN_SIM_HANDSHAKE_SILENT 2 /* no answer */

/* A result rule for CAN_GetValue or CAN_SetValue that matches every parameter. */
#define TALO_PCAN_SIM_ANY_PARAMETER (-1)

/* Most frames kept in a receive queue (later ones are dropped) and in the transmit log. */
#define TALO_PCAN_SIM_QUEUE_LIMIT 32768

/* One CAN message as the library sees it: one the host wrote (talo_pcan_sim_transmitted), or
 * one arriving from the bus (talo_pcan_sim_queue_receive). */
typedef struct talo_pcan_sim_message {
    unsigned short channel;          /* the channel handle, e.g. 0x51 for PCAN_USBBUS1 */
    unsigned int id;                 /* identifier */
    unsigned char msgtype;           /* PCAN message type flags: 0x02 extended, 0x04 FD, 0x08
                                        bit-rate switch, 0x20 echo, ... */
    unsigned char dlc;               /* DLC code 0..15 */
    unsigned char data[64];          /* written: as the host gave it, all 64 bytes */
    unsigned long long timestamp_us; /* queued: delivered exactly as given; written: the time of
                                        the write */
} talo_pcan_sim_message;

/* One channel that detection (PCAN_ATTACHED_CHANNELS) reports. */
typedef struct talo_pcan_sim_attached {
    unsigned short channel;   /* channel handle */
    unsigned char controller; /* controller number on its device */
    unsigned int device_id;   /* user-set device number; 0 = none */
    unsigned int condition;   /* 0 unavailable, 1 available, 2 occupied, 3 PCAN-View; reported
                                 2 while this process has the channel initialised */
    const char* device_name;  /* up to 32 bytes are kept; NULL: "PCAN-USB Pro FD" */
} talo_pcan_sim_attached;

/* ---- Whole library --------------------------------------------------------------------------- */

/* Back to the state of a freshly loaded library: every channel uninitialised (its receive event
 * closed), modules back on USB, result rules, attached channels, settings made here, faults
 * planned or in force, the last bit-rate text and the logs forgotten. The environment is read
 * again at the next CAN_InitializeFD, and the faults it plans count from then. */
TALO_PCAN_SIM_API void talo_pcan_sim_reset(void);

/* ---- Results of library functions -----------------------------------------------------------
 *
 * A result rule makes calls of one exported CAN_* function (by its name) return `status` instead
 * of doing their work: the call has no other effect (nothing is initialised, set, sent, read,
 * filtered or uninitialised). `parameter` narrows a rule for CAN_GetValue and CAN_SetValue to
 * one parameter (TALO_PCAN_SIM_ANY_PARAMETER = every call); other functions ignore it. `times` 0
 * keeps the rule until reset, otherwise it serves the next `times` matching calls. The rule set
 * last that matches a call wins. Unknown function names are accepted and never match.
 *
 * A full transmit queue for three tries: talo_pcan_sim_set_result("CAN_WriteFD", -1, 0x80, 3).
 */
TALO_PCAN_SIM_API void talo_pcan_sim_set_result(const char* function, int parameter,
                                                unsigned int status, unsigned int times);
/* Forgets every result rule. */
TALO_PCAN_SIM_API void talo_pcan_sim_clear_results(void);

/* ---- Detection ---------------------------------------------------------------------------- */

/* The channels PCAN_ATTACHED_CHANNELS reports, in this order; count 0 = none attached. The
 * default is the list of TALO_PCAN_SIM_ATTACHED, read at the first call since load or reset, and
 * without it one PCAN-USB Pro FD with device ID 1: PCAN_USBBUS1 and PCAN_USBBUS2 (0x51, 0x52).
 * Detection does not limit CAN_InitializeFD, which takes any of the 16 USB channels. */
TALO_PCAN_SIM_API void talo_pcan_sim_set_attached(const talo_pcan_sim_attached* channels,
                                                  size_t count);

/* ---- Simulated module ----------------------------------------------------------------------
 * These override the environment until reset. */

/* One of TALO_PCAN_SIM_HANDSHAKE_*; other values are ignored. */
TALO_PCAN_SIM_API void talo_pcan_sim_set_handshake(int answer);
/* The module ID the module answers to (1..127; other values are ignored). */
TALO_PCAN_SIM_API void talo_pcan_sim_set_module_id(unsigned int module_id);
/* Telemetry rate in ANO PT V8 frames per second while on CAN FD; 0 stops telemetry. */
TALO_PCAN_SIM_API void talo_pcan_sim_set_telemetry_hz(unsigned int frames_per_second);
/* 1 when the module on that channel has its debug channel on CAN FD, 0 when on USB. */
TALO_PCAN_SIM_API int talo_pcan_sim_module_on_canfd(unsigned short channel);
/* From now, the module (on every channel) answers nothing for `ms` milliseconds, as one that is
 * not powered yet: requests it would hear are ignored (no handshake answer, no check frame) and
 * no telemetry reaches the host; its debug channel stays where it was. 0 = ready at once.
 * Replaces TALO_SIM_MODULE_READY_AFTER_MS until reset. */
TALO_PCAN_SIM_API void talo_pcan_sim_set_module_ready_after(unsigned int ms);

/* ---- Faults of the bench -------------------------------------------------------------------
 * What a real bench does to a host. Each replaces what its environment variable planned until
 * reset (the bus-off: for that channel). */

/* An away time that lasts until reset. */
#define TALO_PCAN_SIM_AWAY_FOREVER 0xFFFFFFFFu

/* The PCAN-USB device, every channel of it, is pulled off USB now and plugged back after
 * `away_ms` milliseconds (TALO_PCAN_SIM_AWAY_FOREVER: not before reset). A channel initialised
 * before the pull stays unusable through that initialisation, even once the device is back:
 * CAN_ReadFD, CAN_WriteFD, CAN_GetStatus, CAN_Reset, CAN_FilterMessages and CAN_GetValue /
 * CAN_SetValue of its own parameters answer PCAN_ERROR_ILLHW (0x1400), no telemetry reaches it,
 * and its receive event is signalled (on Linux: readable) until CAN_Uninitialize, which succeeds
 * and frees it. While the device is away CAN_InitializeFD answers PCAN_ERROR_ILLHW; once it is
 * back a new CAN_InitializeFD works as ever. The module keeps its debug channel (CAN FD or USB),
 * as a module powered on its own does. */
TALO_PCAN_SIM_API void talo_pcan_sim_unplug_for(unsigned int away_ms);

/* The initialised channel is bus-off from now until CAN_Reset or CAN_Uninitialize of it,
 * talo_pcan_sim_set_bus_state or reset; no effect on a channel that is not initialised. While
 * bus-off, CAN_GetStatus and CAN_WriteFD answer PCAN_ERROR_BUSOFF (0x10): nothing is written or
 * recorded and the module hears nothing; the module's frames no longer reach the channel;
 * CAN_ReadFD still hands out what waits, then PCAN_ERROR_QRCVEMPTY. */
TALO_PCAN_SIM_API void talo_pcan_sim_set_bus_off(unsigned short channel);

/* A channel's controller states, for talo_pcan_sim_set_bus_state, and what CAN_GetStatus answers
 * in each. */
#define TALO_PCAN_SIM_BUS_ACTIVE 0  /* PCAN_ERROR_OK (0) */
#define TALO_PCAN_SIM_BUS_WARNING 1 /* PCAN_ERROR_BUSHEAVY (0x8) */
#define TALO_PCAN_SIM_BUS_PASSIVE 2 /* PCAN_ERROR_BUSPASSIVE (0x40000) */
#define TALO_PCAN_SIM_BUS_OFF 3     /* PCAN_ERROR_BUSOFF (0x10) */

/* The initialised channel's controller is in `state` (one of TALO_PCAN_SIM_BUS_*; other values
 * are ignored) from now until CAN_Reset or CAN_Uninitialize of it, which make it error active, or
 * reset; no effect on a channel that is not initialised. Warning and error passive change what
 * CAN_GetStatus answers and nothing else: frames go out and come in as before; bus-off is the
 * same as talo_pcan_sim_set_bus_off. A state replaces the one before, a bus-off too. */
TALO_PCAN_SIM_API void talo_pcan_sim_set_bus_state(unsigned short channel, int state);

/* 1: nobody but the host on any channel's bus, as with the module switched off or its cable
 * loose; 0: the module is there. Replaces TALO_SIM_NOBODY_ON_BUS until reset. With nobody there,
 * the module hears nothing (no handshake answer, no check frame) and sends nothing (no
 * telemetry); every written frame is accepted and recorded but goes unacknowledged, so no echo
 * comes back and the channel's controller turns error passive, as a real one does once its
 * retries have taken its transmit error counter to 128: CAN_GetStatus answers
 * PCAN_ERROR_BUSPASSIVE (0x40000) from the first such frame until CAN_Reset, CAN_Uninitialize or
 * talo_pcan_sim_set_bus_state. Before any frame was written it answers PCAN_ERROR_OK. */
TALO_PCAN_SIM_API void talo_pcan_sim_set_nobody_on_bus(int nobody);

/* ---- Receive queue ------------------------------------------------------------------------- */

/* A message arrives from the bus on an initialised channel: it passes the channel's message
 * filter and is queued exactly as given (any type flags, any DLC code, the time stamp), and the
 * receive event is signalled. Returns 1 when the channel is initialised (queued or filtered
 * out), 0 otherwise. */
TALO_PCAN_SIM_API int talo_pcan_sim_queue_receive(const talo_pcan_sim_message* message);
/* Messages waiting in the channel's receive queue (telemetry that fell due included). */
TALO_PCAN_SIM_API size_t talo_pcan_sim_waiting(unsigned short channel);

/* ---- Queries ------------------------------------------------------------------------------- */

/* Channels initialised now. */
TALO_PCAN_SIM_API unsigned int talo_pcan_sim_open_channels(void);
/* The bit-rate text of the last successful CAN_InitializeFD. Writes at most size - 1 bytes and a
 * NUL into `buffer` (nothing when size is 0) and returns the length of the whole text. */
TALO_PCAN_SIM_API size_t talo_pcan_sim_last_bitrate(char* buffer, size_t size);
/* 1 while PCAN_ALLOW_ECHO_FRAMES is on for the channel; CAN_Uninitialize turns it off. */
TALO_PCAN_SIM_API int talo_pcan_sim_echo_frames(unsigned short channel);
/* Number of calls of `function` (NULL or "" = all CAN_* functions) since the last reset. */
TALO_PCAN_SIM_API size_t talo_pcan_sim_call_count(const char* function);

/* Messages the library accepted from CAN_WriteFD, on every channel. */
TALO_PCAN_SIM_API size_t talo_pcan_sim_transmitted_count(void);
/* Copies written message number `index` (0 = first) into `message`; returns 1, or 0 when there
 * is no such message. */
TALO_PCAN_SIM_API int talo_pcan_sim_transmitted(size_t index, talo_pcan_sim_message* message);

#ifdef __cplusplus
}
#endif

#endif /* TALO_PCAN_SIM_CONTROL_H */
