// Another X client holding a global hotkey: grabs Ctrl+Alt+KEY (an X
// keysym, e.g. 0x7a for z) on the root window in every lock variant, prints
// "held" and keeps it until its input closes.
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdint>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: hold_key KEYSYM\n");
        return 2;
    }
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        return 1;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(connection);
    xcb_keycode_t *keycodes =
        xcb_key_symbols_get_keycode(symbols, static_cast<xcb_keysym_t>(std::strtoul(argv[1], nullptr, 0)));
    if (!keycodes || !keycodes[0])
        return 1;
    const std::uint16_t modifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    for (unsigned locks : {0u, unsigned(XCB_MOD_MASK_2), unsigned(XCB_MOD_MASK_LOCK), unsigned(XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK)})
        xcb_grab_key(connection, 1, root, static_cast<std::uint16_t>(modifiers | locks), keycodes[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    std::printf("held\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    std::free(keycodes);
    xcb_key_symbols_free(symbols);
    xcb_disconnect(connection);
    return 0;
}
