// Test helper: types keys on the X display as a user would, so a screenshot test can
// open a menu command of the real program. Each argument is a key symbol name, with
// modifiers joined by '+' ("alt+p", "Down", "Return"); "move:X,Y" moves the pointer.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::string KeyName(const std::string& part) {
    if (part == "alt") return "Alt_L";
    if (part == "ctrl") return "Control_L";
    if (part == "shift") return "Shift_L";
    return part;
}

bool Press(Display* display, const std::string& chord) {
    std::vector<KeyCode> codes;
    size_t start = 0;
    while (start <= chord.size()) {
        const size_t plus = chord.find('+', start);
        const std::string part = chord.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        const KeySym sym = XStringToKeysym(KeyName(part).c_str());
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
        if (code == 0) {
            std::fprintf(stderr, "unknown key: %s\n", part.c_str());
            return false;
        }
        codes.push_back(code);
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    for (KeyCode c : codes) XTestFakeKeyEvent(display, c, True, 0);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display, *it, False, 0);
    XFlush(display);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    int ok = 0;
    for (int i = 1; i < argc && ok == 0; ++i) {
        int x = 0, y = 0;
        if (std::sscanf(argv[i], "move:%d,%d", &x, &y) == 2) {
            XTestFakeMotionEvent(display, -1, x, y, 0);
            XFlush(display);
        } else if (!Press(display, argv[i])) {
            ok = 2;
        }
        usleep(400 * 1000);
    }
    XCloseDisplay(display);
    return ok;
}
