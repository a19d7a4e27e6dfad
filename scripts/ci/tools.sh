# Sourced by the portability stages. tools_venv PYTHON makes (once per interpreter version) the
# virtual environment of the build tools in scripts/ci/tool-requirements.txt, for building with
# that interpreter, and prints its bin directory. zig_toolchain
# TARGET DIR [SYSTEM PROCESSOR] writes into DIR a compiler that runs zig's clang for TARGET and a
# CMake toolchain file that uses it (cross-compiling when SYSTEM is given).
source scripts/ci/quietly.sh

tools_venv() {
    local python="$1" venv
    venv=".venvs/tools-$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
    if [ ! -x "$venv/bin/python" ]; then
        "$python" -m venv "$venv"
    fi
    quietly "$venv/bin/pip" install -r scripts/ci/tool-requirements.txt
    echo "$PWD/$venv/bin"
}

# zig builds its C library stubs and compiler runtime per target on first use, which takes a
# while: that cache lives outside the clone, so that a fresh clone finds it.
export ZIG_GLOBAL_CACHE_DIR="${XDG_CACHE_HOME:-$HOME/.cache}/vorlaken/zig"
export ZIG_LOCAL_CACHE_DIR="$ZIG_GLOBAL_CACHE_DIR"

zig_toolchain() {
    local target="$1" dir="$2" system="${3:-}" processor="${4:-}"
    local python
    python="$(ls "$PWD"/.venvs/tools-*/bin/python | head -n 1)"
    mkdir -p "$dir"
    dir="$(cd "$dir" && pwd)"
    # No sanitizer runtime: zig adds one to builds without an optimisation level, as CMake's
    # compiler checks are. And no C++ runtime library when linking: the module needs none, and
    # zig would first build libc++ for the target (CMake also links while it looks at the
    # compiler), which takes minutes.
    cat >"$dir/c++" <<SH
#!/bin/sh
link=-nostdlib++
for arg; do
    case "\$arg" in -c | -E | -S | -M | -MM | -fsyntax-only) link= ;; esac
done
exec "$python" -m ziglang c++ -target $target -fno-sanitize=undefined \$link "\$@"
SH
    for tool in ar ranlib; do
        printf '#!/bin/sh\nexec "%s" -m ziglang %s "$@"\n' "$python" "$tool" >"$dir/$tool"
    done
    chmod +x "$dir/c++" "$dir/ar" "$dir/ranlib"
    {
        if [ -n "$system" ]; then
            echo "set(CMAKE_SYSTEM_NAME $system)"
            echo "set(CMAKE_SYSTEM_PROCESSOR $processor)"
        fi
        echo "set(CMAKE_CXX_COMPILER \"$dir/c++\")"
        echo "set(CMAKE_AR \"$dir/ar\")"
        echo "set(CMAKE_RANLIB \"$dir/ranlib\")"
        # CMake's compiler checks make a static library rather than link a program, which would
        # make zig build the target's runtime once more, unoptimised.
        echo "set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)"
    } >"$dir/toolchain.cmake"
}
