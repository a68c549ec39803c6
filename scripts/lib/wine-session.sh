# The wine session the Windows checks run in, sourced by scripts/test-windows and
# scripts/screenshots from the project's root: the prefix below the build tree, the Chinese
# locale, a display of its own, a wine server that lives until the script ends, the fonts, and a
# program that keeps wine's desktop up. Sets `work`, a temporary folder that goes with the session.
# WINE_SESSION_SCREEN sets the display's size (default 1024x768x24).
export WINEPREFIX="$PWD/build/mingw/wine-prefix"
export WINEDEBUG=-all
# Wine runs in the locale of our users' Windows: Chinese, code page 936 for the programs' ANSI
# and console texts (scripts/install-deps makes the locale). Its character set is UTF-8, so
# arguments with Chinese characters still reach the programs intact, as UTF-16.
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    exec 9>&- 2>/dev/null || true  # lets the keep-alive below end
    wineserver -k >/dev/null 2>&1 || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A display of our own for the wine server: without one, wine makes no window at all, and the
# end-of-session tests need the console program's hidden window. Xvfb picks a free number and
# writes it to file descriptor 3.
Xvfb -displayfd 3 -screen 0 "${WINE_SESSION_SCREEN:-1024x768x24}" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")

# A wine server that holds none of our pipes and lives until we stop it: one started by the
# first test would inherit ctest's output pipe and keep ctest waiting long after that test. It
# starts with the display set, so that its desktop has one.
mkdir -p "$WINEPREFIX"
wineserver -k >/dev/null 2>&1 || true
wineserver -p </dev/null >/dev/null 2>&1
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1
fi
wine cmd /c exit </dev/null >/dev/null 2>&1
# Windows' dialog font ("MS Shell Dlg", Tahoma behind it): wine offers programs no face from its
# own font folder here, and without one Qt falls on the first face the system has (a maths
# font here), whose digits it draws as nothing: the window's fields stayed empty.
cp /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf \
    "$WINEPREFIX/drive_c/windows/Fonts/"
# A Chinese Windows draws its dialogs and Chinese text in SimSun and Microsoft YaHei, which wine
# does not have: in the Chinese locale Qt then fell on a face that draws the fields' digits as
# nothing. WenQuanYi Micro Hei stands in for them, as wine's own font replacements allow.
if [ ! -f "$WINEPREFIX/drive_c/windows/Fonts/wqy-microhei.ttc" ]; then
    cp /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$WINEPREFIX/drive_c/windows/Fonts/"
    for face in SimSun 宋体 NSimSun 新宋体 "Microsoft YaHei" 微软雅黑 "Microsoft YaHei UI" SimHei 黑体; do
        wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /t REG_SZ \
            /d "WenQuanYi Micro Hei" /f </dev/null >/dev/null 2>&1
    done
fi
# One program that stays for the whole run (a command prompt waiting for input that never
# comes): wine ends its desktop process when the last program has gone, and starting it again
# for every test that makes a window costs up to 10 s each time.
mkfifo "$work/keep-alive"
wine cmd <"$work/keep-alive" >/dev/null 2>&1 &
exec 9>"$work/keep-alive"

# Starts the wine server again, for a setting it reads only at its start (the prefix's LogPixels).
wine_session_restart() {
    exec 9>&-
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w 2>/dev/null || true
    wineserver -p </dev/null >/dev/null 2>&1
    wine cmd /c exit </dev/null >/dev/null 2>&1
    wine cmd <"$work/keep-alive" >/dev/null 2>&1 &
    exec 9>"$work/keep-alive"
}
