/* The device control library's C interface.
 *
 * Every function blocks its caller until its answer is complete; none lets a failure escape.
 * Texts passed in are NUL-terminated UTF-8 and are not kept beyond the call. Every text handed out
 * (a reply, or a text stored through an `err` or `info` out-parameter) belongs to the caller and is
 * released with br_string_free; every byte buffer handed out is released with br_bytes_free, given
 * the length reported with it. The one exception is br_device_version's static text. An `err` or
 * `info` out-parameter may be null: the text is then discarded.
 *
 * Replies are compact JSON texts, "ok" first:
 *   {"ok":false,"error":"..."}                        a failure
 *   {"ok":true,"ms":N,"reconnected":B}                an input that was delivered
 *   {"ok":false,"invalid":true,"error":"..."}         an input that was wrong or could not be sent
 */
#ifndef BRINDLE_DEVICE_H
#define BRINDLE_DEVICE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Failure texts a caller may recognise, each at the start (or the end) of a failure's text:
 *   BR_STOPPED            an operation told to stop (by the stop byte, or as the process ends);
 *   BR_PAIRING_REFUSED    an opening the device refused after it proved itself;
 *   BR_PAIRING_UNCHECKED  an opening with a pairing record that doesn't hold the device's key;
 *   BR_NOT_THE_DEVICE     an opening where what answered didn't prove itself the paired device;
 *   BR_AUDIO_START, BR_VIDEO_START  a display stream the phone didn't start: refused, unless the
 *                         text ends with BR_NO_ANSWER (no answer in time);
 *   BR_PAIRING_PORT       an opening where nothing took the connection at the RemotePairing port;
 *   BR_WRONG_CODE         a pairing accept whose phone entered another code than the one shown. */
#define BR_STOPPED "stopped:"
#define BR_PAIRING_REFUSED "the device doesn't accept this pairing"
#define BR_PAIRING_UNCHECKED "this pairing doesn't hold the device's key"
#define BR_NOT_THE_DEVICE "not the device this pairing was made with"
#define BR_AUDIO_START "audio start: "
#define BR_VIDEO_START "video start: "
#define BR_NO_ANSWER "no answer"
#define BR_PAIRING_PORT "RemotePairing port: "
#define BR_WRONG_CODE "the code entered on the device wasn't the one shown"

/* One open device. */
typedef struct BRDevice BRDevice;
/* One listener for phones that pair with this computer as their host. */
typedef struct BRPairing BRPairing;
/* One live screen watch on an open device. */
typedef struct ValWatch ValWatch;

/* Signs `message` (of `length` bytes) with this computer's pairing key: writes the 64-byte
 * Ed25519 signature into the zero-filled `signature` and returns true, or returns false to
 * refuse. Called once per opening, on a thread of the library, only after the phone proved
 * itself. */
typedef bool (*BRSigner)(const uint8_t* message, size_t length, uint8_t* signature, void* ctx);
/* Receives the six-digit pairing code to show to the user. */
typedef void (*BRCodeShown)(const char* code, void* ctx);
/* Receives a progress note of a pairing. */
typedef void (*BRNote)(const char* text, void* ctx);
/* Receives one HEVC access unit (Annex B), valid only during the call; returning false asks the
 * phone for a key frame. */
typedef bool (*ValFrame)(void* ctx, const uint8_t* bytes, size_t length);

/* Opening, keeping and closing a device. */

/* Opens the phone at `host` (an IP address or a name) and its RemotePairing `port` with the
 * pairing record (property-list text of `pairing_length` bytes). Null on failure, with the
 * failure text through `err`. */
BRDevice* br_device_open(const char* host, uint16_t port, const uint8_t* pairing, size_t pairing_length, char** err);
/* As br_device_open, with this computer's pair-verify signature made by `signer`. */
BRDevice* br_device_open_signed(const char* host, uint16_t port, const uint8_t* pairing, size_t pairing_length,
                                BRSigner signer, void* signer_ctx, char** err);
/* Opens the phone attached by USB with this `udid`, or the one phone attached when it is null. */
BRDevice* br_device_open_usb(const char* udid, char** err);
/* Stops the device's display stream and releases the handle; a null handle does nothing. */
void br_device_close(BRDevice* device);
/* When `bare` is true, inputs do not open a display stream first. */
void br_device_bare_inputs(BRDevice* device, bool bare);
/* Registers the caller's stop byte (null clears it); it must live until br_device_close. */
void br_device_stop_at(BRDevice* device, const uint8_t* stop);
/* {"ok":true} when the phone still answers through the tunnel; null for a null handle. */
char* br_device_alive(BRDevice* device);
/* The connection's timings, services and display stream, as JSON; null for a null handle. */
char* br_device_info(BRDevice* device);
/* The library's version, a static text never freed. */
const char* br_device_version(void);

/* The stop byte. */

/* Writes 1 into the byte: operations of the devices it is registered with stop. */
void br_flag_raise(uint8_t* stop);
/* Writes 0 into the byte. */
void br_flag_lower(uint8_t* stop);

/* Screen. */

/* {"ok":true,"width":W,"height":H}, or a failure; null for a null handle. */
char* br_device_screen(BRDevice* device);
/* The interface orientation (0 to 4); 0 on any failure. */
uint8_t br_device_way(BRDevice* device);
/* One key frame (HEVC, Annex B, parameter sets in front) with its length through `length`; null
 * with the failure text through `err`. */
uint8_t* br_device_keyframe(BRDevice* device, size_t* length, char** err);
/* A PNG screenshot with its length through `length`; null with the failure text through `err`. */
uint8_t* br_device_screenshot(BRDevice* device, size_t* length, char** err);

/* Live screen watch. */

/* Starts watching the live screen; null when it can't. */
ValWatch* val_watch_open(BRDevice* device);
/* Reads on: 1 when one frame was handed to `frame`, 0 when none came this time, -1 on failure. */
int32_t val_watch_read(ValWatch* watch, void* ctx, ValFrame frame);
/* Ends the watch; a null watch does nothing. */
void val_watch_close(ValWatch* watch);

/* Input: coordinates are fractions 0...1 of the screen; each gives the input reply. */

char* br_device_tap(BRDevice* device, double x, double y);
char* br_device_swipe(BRDevice* device, uint32_t ms, double x1, double y1, double x2, double y2);
char* br_device_pinch(BRDevice* device, uint32_t ms, double center_x, double center_y, double scale, double degrees);
char* br_device_type(BRDevice* device, const char* text);
char* br_device_paste(BRDevice* device, const char* text);
/* One of "appswitcher", "spotlight", "home", "lock", "volume-up", "volume-down". */
char* br_device_button(BRDevice* device, const char* name);

/* Accessibility elements: at most `limit` of them. */
char* br_device_elements(BRDevice* device, uint32_t limit);

/* Apps. */

char* br_device_launch(BRDevice* device, const char* bundle_identifier);
char* br_device_activate(BRDevice* device, const char* bundle_identifier);
/* Installs the `.ipa` file or `.app` folder at `path`. */
char* br_device_install(BRDevice* device, const char* path);
/* Checks the package at `path` without a device: its bundle identifier, size and time to install. */
char* br_app_checked(const char* path);

/* This computer as the host phones pair with. */

/* Listens on a port the system chooses; the announcement's details through `info`. */
BRPairing* br_pairing_listen(const char* name, const char* model, const char* host, char** info, char** err);
/* As br_pairing_listen, on the listening `descriptor` when it is 0 or more (taken over, closed on
 * failure), taking connections only from `only_address` when it is not null. */
BRPairing* br_pairing_listen_on(const char* name, const char* model, const char* host, int descriptor,
                                const char* only_address, char** info, char** err);
/* Waits for one pairing attempt; `code_shown` receives the code to show, `note` (may be null) the
 * progress notes. */
char* br_pairing_accept(BRPairing* pairing, BRCodeShown code_shown, BRNote note, void* ctx);
/* Makes a waiting br_pairing_accept give up; callable from any thread. */
void br_pairing_cancel(BRPairing* pairing);
/* Releases the listener; no br_pairing_accept may be running. */
void br_pairing_free(BRPairing* pairing);
/* Whether an announcement's `tag` (8 characters) was made with the 16-byte identity resolving
 * `key` for the 36-character `identifier`. */
bool br_pairing_recognizes(const uint8_t* key, size_t key_length, const char* identifier, const char* tag);

/* Freeing what the library handed out; null is ignored. */

void br_string_free(char* text);
void br_bytes_free(uint8_t* bytes, size_t length);

#ifdef __cplusplus
}
#endif

#endif /* BRINDLE_DEVICE_H */
