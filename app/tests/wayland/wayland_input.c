// Keys and pointer presses for the window runs on Wayland, made as a person's keyboard and mouse
// make them: each event stamped with the CLOCK_MONOTONIC milliseconds at which it is sent (what
// libinput gives a compositor), through the compositor's virtual keyboard
// (virtual-keyboard-unstable-v1, with a US keymap) and virtual pointer
// (wlr-virtual-pointer-unstable-v1). A test tool, never installed.
//
//     tesk_wayland_input        (on WAYLAND_DISPLAY; commands on standard input, one a line)
//
//   key [--gap MS] NAME...   each key pressed and let go, MS milliseconds from one press to the
//                            next; a NAME is an X keysym name with modifiers before it, "Return",
//                            "ctrl+n", "shift+Tab", "a"
//   down NAME | up NAME      a key held down, and let go
//   type TEXT                the characters of TEXT, one key each (shifted where the keymap says)
//   move X Y WIDTH HEIGHT    the pointer to X,Y of a WIDTH × HEIGHT layout of the outputs
//   click [COUNT [GAP]]      the left button pressed and let go COUNT times, GAP ms apart
// Each command is answered "ok" once the compositor has taken its events, or "error ...".

#define _GNU_SOURCE
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

static struct wl_seat* seat;
static struct zwp_virtual_keyboard_manager_v1* keyboardManager;
static struct zwlr_virtual_pointer_manager_v1* pointerManager;
static struct wl_display* display;
static struct zwp_virtual_keyboard_v1* keyboard;
static struct zwlr_virtual_pointer_v1* pointer;
static struct xkb_keymap* keymap;
static struct xkb_state* state;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    (void)data;
    (void)version;
    if (strcmp(interface, wl_seat_interface.name) == 0 && !seat) {
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    } else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        keyboardManager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
    } else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        pointerManager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
    }
}

static void globalRemoved(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registryListener = {global, globalRemoved};

static uint32_t now(void) {
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return (uint32_t)((uint64_t)at.tv_sec * 1000 + (uint64_t)at.tv_nsec / 1000000);
}

static void waitFor(long milliseconds) {
    if (milliseconds > 0) {
        struct timespec span = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
        nanosleep(&span, NULL);
    }
}

// The key (an xkb keycode) that gives `sym` on the first layout, and whether it needs Shift.
static int keyFor(xkb_keysym_t sym, xkb_keycode_t* found, int* shifted) {
    for (int level = 0; level < 2; ++level) {
        for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
            const xkb_keysym_t* syms = NULL;
            const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, (xkb_level_index_t)level, &syms);
            for (int i = 0; i < count; ++i) {
                if (syms[i] == sym) {
                    *found = code;
                    *shifted = level == 1;
                    return 1;
                }
            }
        }
    }
    return 0;
}

// A key event and the modifiers it leaves, as a keyboard sends them.
static void send(xkb_keycode_t code, int down) {
    zwp_virtual_keyboard_v1_key(keyboard, now(), code - 8, down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    if (xkb_state_update_key(state, code, down ? XKB_KEY_DOWN : XKB_KEY_UP) != 0) {
        zwp_virtual_keyboard_v1_modifiers(keyboard, xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
                                          xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
                                          xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
                                          xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE));
    }
}

// The keys of a name ("ctrl+shift+Tab"): its modifiers, then the key; 0 when one is unknown.
static int keysOf(const char* name, xkb_keycode_t* codes, int* count) {
    char copy[256];
    snprintf(copy, sizeof copy, "%s", name);
    *count = 0;
    char* rest = copy;
    for (;;) {
        char* plus = strchr(rest, '+');
        if (plus && plus != rest) {
            *plus = '\0';
        } else {
            plus = NULL;
        }
        const char* part = rest;
        if (strcmp(part, "ctrl") == 0) part = "Control_L";
        else if (strcmp(part, "shift") == 0) part = "Shift_L";
        else if (strcmp(part, "alt") == 0) part = "Alt_L";
        else if (strcmp(part, "super") == 0) part = "Super_L";
        const xkb_keysym_t sym = xkb_keysym_from_name(part, XKB_KEYSYM_NO_FLAGS);
        xkb_keycode_t code = 0;
        int shifted = 0;
        if (sym == XKB_KEY_NoSymbol || !keyFor(sym, &code, &shifted) || *count >= 6) {
            return 0;
        }
        if (shifted && !plus) {
            xkb_keycode_t shift = 0;
            int unused = 0;
            keyFor(XKB_KEY_Shift_L, &shift, &unused);
            codes[(*count)++] = shift;
        }
        codes[(*count)++] = code;
        if (!plus) {
            return 1;
        }
        rest = plus + 1;
    }
}

static void press(const xkb_keycode_t* codes, int count) {
    for (int i = 0; i < count; ++i) send(codes[i], 1);
    for (int i = count - 1; i >= 0; --i) send(codes[i], 0);
}

static int typeText(const char* text) {
    // UTF-8 to code points, one key each.
    for (const unsigned char* at = (const unsigned char*)text; *at;) {
        uint32_t point = *at;
        int more = point >= 0xf0 ? 3 : point >= 0xe0 ? 2 : point >= 0xc0 ? 1 : 0;
        point &= more == 3 ? 0x07 : more == 2 ? 0x0f : more == 1 ? 0x1f : 0x7f;
        ++at;
        while (more-- > 0 && (*at & 0xc0) == 0x80) point = (point << 6) | (*at++ & 0x3f);
        xkb_keycode_t codes[2];
        int count = 0;
        xkb_keycode_t code = 0;
        int shifted = 0;
        if (!keyFor(xkb_utf32_to_keysym(point), &code, &shifted)) {
            return 0;
        }
        if (shifted) {
            keyFor(XKB_KEY_Shift_L, &codes[count++], &shifted);
        }
        codes[count++] = code;
        press(codes, count);
    }
    return 1;
}

static void button(int down) {
    zwlr_virtual_pointer_v1_button(pointer, now(), BTN_LEFT, down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer);
}

// One command; NULL when done, else what went wrong.
static const char* run(char* line) {
    if (strncmp(line, "type ", 5) == 0) {
        return typeText(line + 5) ? NULL : "a character the keymap has no key for";
    }
    char* words[64];
    int count = 0;
    for (char* word = strtok(line, " "); word && count < 64; word = strtok(NULL, " ")) words[count++] = word;
    if (count == 0) return "no command";
    if (strcmp(words[0], "key") == 0 || strcmp(words[0], "down") == 0 || strcmp(words[0], "up") == 0) {
        long gap = 0;
        int first = 1;
        if (count > 2 && strcmp(words[1], "--gap") == 0) {
            gap = atol(words[2]);
            first = 3;
        }
        for (int i = first; i < count; ++i) {
            xkb_keycode_t codes[6];
            int keys = 0;
            if (!keysOf(words[i], codes, &keys)) return "a key the keymap has not";
            if (i > first) waitFor(gap);
            if (words[0][0] == 'k') {
                press(codes, keys);
            } else if (words[0][0] == 'd') {
                for (int k = 0; k < keys; ++k) send(codes[k], 1);
            } else {
                for (int k = keys - 1; k >= 0; --k) send(codes[k], 0);
            }
        }
        return NULL;
    }
    if (strcmp(words[0], "move") == 0 && count == 5) {
        zwlr_virtual_pointer_v1_motion_absolute(pointer, now(), (uint32_t)atol(words[1]), (uint32_t)atol(words[2]),
                                                (uint32_t)atol(words[3]), (uint32_t)atol(words[4]));
        zwlr_virtual_pointer_v1_frame(pointer);
        return NULL;
    }
    if (strcmp(words[0], "click") == 0) {
        const long times = count > 1 ? atol(words[1]) : 1;
        const long gap = count > 2 ? atol(words[2]) : 0;
        for (long i = 0; i < times; ++i) {
            if (i > 0) waitFor(gap);
            button(1);
            button(0);
        }
        return NULL;
    }
    return "unknown command";
}

int main(void) {
    display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, NULL);
    wl_display_roundtrip(display);
    if (!seat || !keyboardManager || !pointerManager) {
        fprintf(stderr, "the compositor offers no %s\n", !seat ? "seat" : !keyboardManager ? "virtual keyboard" : "virtual pointer");
        return 1;
    }
    struct xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const struct xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : NULL;
    if (!keymap) {
        fprintf(stderr, "no US keymap\n");
        return 1;
    }
    state = xkb_state_new(keymap);
    char* described = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const size_t size = strlen(described) + 1;
    const int file = memfd_create("keymap", MFD_CLOEXEC);
    if (file < 0 || write(file, described, size) != (ssize_t)size) {
        fprintf(stderr, "cannot hand the keymap over\n");
        return 1;
    }
    keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager, seat);
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, (uint32_t)file, (uint32_t)size);
    pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointerManager, seat);
    if (wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "the compositor refused the virtual devices\n");
        return 1;
    }
    close(file);
    free(described);
    printf("ready\n");
    fflush(stdout);
    char line[4096];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = '\0';
        const char* fault = run(line);
        if (wl_display_roundtrip(display) < 0) {
            printf("error the compositor ended the connection\n");
            fflush(stdout);
            return 1;
        }
        if (fault) {
            printf("error %s\n", fault);
        } else {
            printf("ok\n");
        }
        fflush(stdout);
    }
    return 0;
}
