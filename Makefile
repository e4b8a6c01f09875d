# Front door: set-up, build, play and test in one command each.
#   make demo   installs what is missing, builds, and plays the demo
#               (records it to moxu.mp4 when there is no display)
#   make test   installs what is missing, builds, and runs every test (CTest),
#               the web and Windows builds' too
#   make web    the web build (emcc): build/web-build/page, the page and its files
#   make windows  the Windows build (mingw-w64): build/windows, moxu.exe,
#               moxu-capture.exe, the datafile, moxu-windows.zip, moxu-setup.exe
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Say what changes and what runs, not which directory make is in.
MAKEFLAGS += --no-print-directory

.PHONY: all deps build web windows demo test clean

all: build

deps:
	@sh tools/install_deps.sh

# Configured once; after that the build itself re-runs CMake when a
# CMakeLists.txt changes.
build: deps
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	@cmake --build $(BUILD) -j $(JOBS)

# The web build, with emcc, in its own folder, which is all it writes in;
# the page goes to $(WEB_BUILD)/page.  The desktop build is its tests'
# reference (tools/web/README.md).
WEB_BUILD ?= $(BUILD)/web-build
web: deps
	@[ -f $(WEB_BUILD)/CMakeCache.txt ] || emcmake cmake -S . -B $(WEB_BUILD) \
	  -DCMAKE_BUILD_TYPE=Release -DMOXU_NATIVE_BUILD=$(abspath $(BUILD))
	@cmake --build $(WEB_BUILD) -j $(JOBS)

# The Windows build, cross-compiled with mingw-w64 in its own folder; what it
# ships goes to $(BUILD)/windows.  Its tests run the programs under wine
# against the desktop build's moxu-capture (tools/windows/README.md).
WINDOWS_BUILD ?= $(BUILD)/windows-build
windows: deps
	@[ -f $(WINDOWS_BUILD)/CMakeCache.txt ] || cmake -S . -B $(WINDOWS_BUILD) \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/tools/windows/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DMOXU_NATIVE_BUILD=$(abspath $(BUILD)) \
	  -DMOXU_WINDOWS_OUTPUT=$(abspath $(BUILD))/windows
	@cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# With no display to play on, record the demo to a video instead.
demo: build
	@if [ -n "$$DISPLAY" ]; then \
	  cd $(BUILD) && ./moxu; \
	else \
	  echo "No display: recording the demo headless instead (about half a minute)"; \
	  $(BUILD)/moxu-record moxu.mp4 && echo "The demo is in $(CURDIR)/moxu.mp4"; \
	fi

# Every suite runs, whichever fails.
test: build web windows
	@status=0; \
	echo "cd $(BUILD) && ctest --output-on-failure -j $(JOBS)"; \
	(cd $(BUILD) && ctest --output-on-failure -j $(JOBS)) || status=1; \
	echo "cd $(WEB_BUILD) && ctest --output-on-failure -j $(JOBS)"; \
	(cd $(WEB_BUILD) && ctest --output-on-failure -j $(JOBS)) || status=1; \
	echo "cd $(WINDOWS_BUILD) && ctest --output-on-failure -j $(JOBS)"; \
	(cd $(WINDOWS_BUILD) && ctest --output-on-failure -j $(JOBS)) || status=1; \
	exit $$status

clean:
	rm -rf $(BUILD)

# The Debian package of the installed demo, $(BUILD)/moxu_VERSION_ARCH.deb
# (CPack; see packaging/).
.PHONY: package
package: build
	cd $(BUILD) && cpack -G DEB
