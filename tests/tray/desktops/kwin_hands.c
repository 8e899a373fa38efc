// A person's hands on KWin's Wayland session, where no X server takes xdotool's events and the virtual
// backend has no input device of its own: the pointer and the keyboard are KWin's fake input, a device of
// the compositor's own whose events go where a real mouse's and keyboard's go.
//
// KWin offers org_kde_kwin_fake_input only to a program that a desktop file names (its Exec= this very
// file) with X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input; desktops.sh writes that file.
//
//   kwin_hands FIFO    connects to $WAYLAND_DISPLAY and does what each line written to FIFO says:
//                      "move X Y", "click X Y BUTTON" (1 left, 2 middle, 3 right), "key KEY..." (Escape,
//                      Return, alt+F4: the modifiers held down around the last key); writes "done" to
//                      FIFO.done after each, "failed" for a line it does not understand
//
// Exits 1 with what failed.

#include "fake-input-client-protocol.h"

#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

static struct org_kde_kwin_fake_input* hands;
static uint32_t hands_version;

static void global_added(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                         uint32_t version) {
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
        hands_version = 4;
        hands = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, hands_version);
    }
}

static void global_removed(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global_added, global_removed};

static void pause_ms(long ms) {
    struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&wait, NULL);
}

struct key_name {
    const char* name;
    uint32_t code;
};

// evdev's codes, which KWin's keymap (us, the default) turns into the keys named here.
static const struct key_name keys[] = {
    {"Escape", KEY_ESC},      {"Return", KEY_ENTER},   {"alt", KEY_LEFTALT}, {"ctrl", KEY_LEFTCTRL},
    {"shift", KEY_LEFTSHIFT}, {"super", KEY_LEFTMETA}, {"F3", KEY_F3},       {"F4", KEY_F4},
    {"space", KEY_SPACE},     {"Tab", KEY_TAB},        {"Down", KEY_DOWN},   {"Up", KEY_UP},
};

static int key_code(const char* name, uint32_t* code) {
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
        if (strcmp(keys[i].name, name) == 0) {
            *code = keys[i].code;
            return 1;
        }
    }
    return 0;
}

static void key(uint32_t code, uint32_t state) {
    org_kde_kwin_fake_input_keyboard_key(hands, code, state);
}

// One chord, such as alt+F4: each part down in turn, then up in the other order, as fingers do (KDE's
// global shortcuts miss a chord whose keys come as one event).
static int chord(char* text) {
    uint32_t codes[8];
    size_t count = 0;
    for (char* part = strtok(text, "+"); part; part = strtok(NULL, "+")) {
        if (count == sizeof codes / sizeof codes[0] || !key_code(part, &codes[count])) {
            return 0;
        }
        ++count;
    }
    for (size_t i = 0; i < count; ++i) {
        key(codes[i], WL_KEYBOARD_KEY_STATE_PRESSED);
    }
    for (size_t i = count; i-- > 0;) {
        key(codes[i], WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    return 1;
}

static void move(int x, int y) {
    org_kde_kwin_fake_input_pointer_motion_absolute(hands, wl_fixed_from_int(x), wl_fixed_from_int(y));
}

static int click(int button) {
    static const uint32_t buttons[] = {0, BTN_LEFT, BTN_MIDDLE, BTN_RIGHT};
    if (button < 1 || button > 3) {
        return 0;
    }
    org_kde_kwin_fake_input_button(hands, buttons[button], WL_POINTER_BUTTON_STATE_PRESSED);
    org_kde_kwin_fake_input_button(hands, buttons[button], WL_POINTER_BUTTON_STATE_RELEASED);
    return 1;
}

// Does what one line says; 0 for a line it does not understand.
static int obey(struct wl_display* display, char* line) {
    char* saved = NULL;
    const char* word = strtok_r(line, " \t\n", &saved);
    if (!word) {
        return 1;
    }
    if (strcmp(word, "move") == 0 || strcmp(word, "click") == 0) {
        const char* x = strtok_r(NULL, " \t\n", &saved);
        const char* y = strtok_r(NULL, " \t\n", &saved);
        if (!x || !y) {
            return 0;
        }
        move(atoi(x), atoi(y));
        if (strcmp(word, "click") == 0) {
            const char* button = strtok_r(NULL, " \t\n", &saved);
            // The pointer rests before the click, as a hand does: a panel's item takes the press only
            // once the pointer is over it.
            wl_display_roundtrip(display);
            pause_ms(300);
            if (!click(button ? atoi(button) : 1)) {
                return 0;
            }
        }
    } else if (strcmp(word, "key") == 0) {
        for (char* keys_text = strtok_r(NULL, " \t\n", &saved); keys_text;
             keys_text = strtok_r(NULL, " \t\n", &saved)) {
            if (!chord(keys_text)) {
                return 0;
            }
            wl_display_roundtrip(display);
            pause_ms(100);
        }
    } else {
        return 0;
    }
    return wl_display_roundtrip(display) >= 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: kwin_hands FIFO\n");
        return 2;
    }
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "no Wayland display to connect to (WAYLAND_DISPLAY=%s)\n",
                getenv("WAYLAND_DISPLAY") ? getenv("WAYLAND_DISPLAY") : "");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!hands) {
        fprintf(stderr, "the compositor offers no org_kde_kwin_fake_input (version 4) to this program: KWin "
                        "offers it only to a program whose desktop file asks for it in "
                        "X-KDE-Wayland-Interfaces\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(hands, "Tarvimo's desktop tests",
                                         "clicks the tray item and its menu");
    if (wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "the compositor closed the connection\n");
        return 1;
    }

    char done_path[4096];
    snprintf(done_path, sizeof done_path, "%s.done", argv[1]);
    for (;;) {
        FILE* lines = fopen(argv[1], "r");
        if (!lines) {
            perror(argv[1]);
            return 1;
        }
        char line[512];
        while (fgets(line, sizeof line, lines)) {
            const int understood = obey(display, line);
            if (wl_display_get_error(display)) {
                fprintf(stderr, "the compositor closed the connection\n");
                return 1;
            }
            pause_ms(200);
            FILE* done = fopen(done_path, "w");
            if (!done) {
                perror(done_path);
                return 1;
            }
            fputs(understood ? "done\n" : "failed\n", done);
            fclose(done);
        }
        fclose(lines);
    }
}
