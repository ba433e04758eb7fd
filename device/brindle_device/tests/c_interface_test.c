/* A C11 program that uses the library through its header alone: null handles, frees of null, the
 * version, bad arguments. Exits 0 when every check holds. */
#include <brindle_device.h>

#include <stdio.h>
#include <string.h>

/* Counted rather than stopping at the first, so one run reports every check that fails. */
static int failures = 0;

static void expect(int holds, const char* what) {
  if (!holds) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

/* Takes a reply: checks it equals `want` (or is null when `want` is) and frees it. */
static void expect_text(char* got, const char* want, const char* what) {
  if (want == NULL)
    expect(got == NULL, what);
  else
    expect(got != NULL && strcmp(got, want) == 0, what);
  /* Also reached with null, which main checks br_string_free accepts. The text belongs to the
     caller, so each reply goes through here just once. */
  br_string_free(got);
}

/* Passed only together with a null host, so that the missing host is the one thing wrong with that
   call. */
static bool refuse_to_sign(const uint8_t* message, size_t length, uint8_t* signature, void* ctx) {
  (void)message;
  (void)length;
  (void)signature;
  (void)ctx;
  return false;
}

static void opening_with_bad_arguments(void) {
  /* sizeof counts the terminating zero too: 9 bytes for these 8 characters. */
  static const uint8_t record[] = "<plist/>";
  char* err = NULL;
  expect(br_device_open(NULL, 49152, record, sizeof record, &err) == NULL, "open with a null host gives no handle");
  expect_text(err, "bad arguments", "open with a null host says bad arguments");
  /* expect_text has just freed the text, so err is set back to null before the next call.
     Otherwise a call that wrote nothing would leave a dangling pointer to be compared and freed
     again. */
  err = NULL;
  expect(br_device_open("127.0.0.1", 49152, NULL, 0, &err) == NULL, "open with a null record gives no handle");
  expect_text(err, "bad arguments", "open with a null record says bad arguments");
  err = NULL;
  /* The bytes 0xFF and 0xFE occur nowhere in valid UTF-8. */
  expect(br_device_open("\xff\xfe", 49152, record, sizeof record, &err) == NULL, "open with a non-UTF-8 host");
  expect_text(err, "bad arguments", "open with a non-UTF-8 host says bad arguments");
  expect(br_device_open(NULL, 49152, record, sizeof record, NULL) == NULL, "a null err discards the text");
  err = NULL;
  expect(br_device_open_signed("127.0.0.1", 49152, record, sizeof record, NULL, NULL, &err) == NULL,
         "a signed open without a signer gives no handle");
  expect_text(err, "bad arguments", "a signed open without a signer says bad arguments");
  err = NULL;
  expect(br_device_open_signed(NULL, 49152, record, sizeof record, refuse_to_sign, NULL, &err) == NULL,
         "a signed open with a null host gives no handle");
  expect_text(err, "bad arguments", "a signed open with a null host says bad arguments");
  err = NULL;
  /* 0xC0 0xAF is an overlong form of "/", which UTF-8 forbids; a decoder that only looks at the
     bit pattern would accept it. */
  expect(br_device_open_usb("\xc0\xaf", &err) == NULL, "a USB open with a non-UTF-8 udid gives no handle");
  expect_text(err, "bad arguments", "a USB open with a non-UTF-8 udid says bad arguments");
}

/* Null handles are refused in three ways that callers must tell apart: a plain null or zero, null
   with a text in err, or a JSON reply with "ok":false. */
static void null_device(void) {
  size_t length = 0;
  char* err = NULL;
  /* These three return nothing, so coming back from them is the whole check. */
  br_device_close(NULL);
  br_device_bare_inputs(NULL, true);
  br_device_stop_at(NULL, NULL);
  expect_text(br_device_alive(NULL), NULL, "alive on a null handle");
  expect_text(br_device_info(NULL), NULL, "info on a null handle");
  expect_text(br_device_screen(NULL), NULL, "screen on a null handle");
  expect(br_device_way(NULL) == 0, "orientation on a null handle");
  expect(br_device_keyframe(NULL, &length, &err) == NULL, "key frame on a null handle");
  expect_text(err, "bad arguments", "key frame on a null handle says bad arguments");
  err = NULL;
  expect(br_device_screenshot(NULL, &length, &err) == NULL, "screenshot on a null handle");
  expect_text(err, "bad arguments", "screenshot on a null handle says bad arguments");
  expect(val_watch_open(NULL) == NULL, "a watch on a null handle");
  expect(val_watch_read(NULL, NULL, NULL) == -1, "reading a null watch");
  val_watch_close(NULL);
  /* Two things are wrong here, the handle and the position 2.0; the null handle decides, so the
     reply is null and not a text about the position. */
  expect_text(br_device_tap(NULL, 2.0, 0.5), NULL, "a tap outside the screen on a null handle is null");
  expect_text(br_device_swipe(NULL, 300, 0, 0, 1, 1), NULL, "a swipe on a null handle");
  expect_text(br_device_pinch(NULL, 300, 0.5, 0.5, 2, 0), NULL, "a pinch on a null handle");
  expect_text(br_device_type(NULL, "hi"), NULL, "typing on a null handle");
  expect_text(br_device_paste(NULL, "hi"), NULL, "pasting on a null handle");
  expect_text(br_device_button(NULL, "Home"), NULL, "a button on a null handle");
  expect_text(br_device_elements(NULL, 10), NULL, "elements on a null handle");
  /* From here on the reply is a text even without a device, and it has to be freed like any other. */
  expect_text(br_device_launch(NULL, "com.example.app"), "{\"ok\":false,\"error\":\"bad arguments\"}",
              "a launch on a null handle");
  expect_text(br_device_activate(NULL, "com.example.app"), "{\"ok\":false,\"error\":\"bad arguments\"}",
              "an activation on a null handle");
  expect_text(br_device_install(NULL, "/tmp/app.ipa"), "{\"ok\":false,\"error\":\"bad arguments\"}",
              "an install on a null handle");
  expect_text(br_app_checked(NULL), "{\"ok\":false,\"error\":\"bad arguments\"}", "a package check of no path");
}

static void pairing_without_listener(void) {
  static const uint8_t key[16] = {0};
  char* info = NULL;
  char* err = NULL;
  expect_text(br_pairing_accept(NULL, NULL, NULL, NULL), NULL, "accept on a null listener");
  br_pairing_cancel(NULL);
  br_pairing_free(NULL);
  expect(br_pairing_listen(NULL, "Mac", "host", &info, &err) == NULL, "listening without a name");
  /* info was null before the call, so this shows that a refused listener leaves nothing there for
     the caller to free. */
  expect(info == NULL, "no advert for a refused listener");
  expect_text(err, "bad arguments", "listening without a name says bad arguments");
  err = NULL;
  /* The name is given this time, so the address is what is refused, with a text of its own instead
     of "bad arguments". */
  expect(br_pairing_listen_on("Mac", "Mac14,2", "host", -1, "not an address", &info, &err) == NULL,
         "listening on a bad only-address");
  expect_text(err, "the address to take connections from isn't one", "listening on a bad only-address says so");
  /* Each of the three calls spoils one input: a length of 15 for a 16-byte key, a tag of 7
     characters instead of 8, then no key at all. */
  expect(!br_pairing_recognizes(key, 15, "00000000-0000-0000-0000-000000000000", "AAAAAAAA"), "a 15-byte key");
  expect(!br_pairing_recognizes(key, 16, "00000000-0000-0000-0000-000000000000", "AAAAAAA"), "a 7-character tag");
  expect(!br_pairing_recognizes(NULL, 16, "00000000-0000-0000-0000-000000000000", "AAAAAAAA"), "a null key");
}

int main(void) {
  /* Neither 0 nor 1, so the first check passes only if raising really writes the byte. */
  uint8_t stop = 7;
  /* Has to be changed together with the library's version. */
  expect(strcmp(br_device_version(), "0.6.0") == 0, "the version");
  br_flag_raise(&stop);
  expect(stop == 1, "raising the stop byte writes 1");
  br_flag_lower(&stop);
  expect(stop == 0, "lowering the stop byte writes 0");
  br_string_free(NULL);
  br_bytes_free(NULL, 0);
  /* A length without a pointer must be ignored, not taken as something to free. */
  br_bytes_free(NULL, 12);
  opening_with_bad_arguments();
  null_device();
  pairing_without_listener();
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  /* An exit status keeps only eight bits, so returning the count itself would turn 256 failures
     into success. */
  return failures ? 1 : 0;
}
