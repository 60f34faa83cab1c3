#!/usr/bin/env python3
"""The launcher's mods pages in the real program under Xvfb, without a desktop
dialog program on PATH, so "Install .gbamod" opens the built-in browser:

- two versions of a cheat package made by Python's zipfile install through
  the browser (ZUB_SCRIPT click:, text:, key:Return), each with the same
  status line in the warning colour; the same version again says something
  else (the headless tests read the texts); an archive with another
  extension is not taken by the browser and nothing more is said;
- on the features page the cheat feature is switched on and its integer
  option (min 0, max 10, step 3) typed as 10;
- PLAY writes state.toml (Python's tomllib: the feature on, the option 9)
  and the session starts with the cheat: its line names the feature and the
  cartridge's RAM holds the cheat's writes (the IWRAM dump);
- on the packages page the version combo switches to the older version and
  "Remove" removes its folder while the pane stays on the package (its name
  in the highlight colour); with the feature on, removing the active version
  is refused in the status line and the folder stays.

usage: launcher_mods_run.py RUN_SCRIPT PROGRAM FIXTURE_DIR CLOSE_SCRIPT
"""
import os
import shutil
import struct
import sys
import tomllib
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launcher_window_run as W  # noqa: E402
import launcher_pick_run as P  # noqa: E402

GAME_ID = "orrivane-us"
INSTALLED = "Package installed. Changes apply when you press PLAY."

# Window coordinates of the 1100x880 launcher (the mods view after the
# first install, when the status line is there).
MODS_BUTTON = (1020, 47)  # the dashboard's "Mods"
FEATURES_RADIO = (40, 138)
PACKAGES_RADIO = (152, 138)  # "Installed packages"
INSTALL = (90, 188)  # "Install .gbamod" on either page
BROWSER_CANCEL = (465, 738)  # the built-in browser's "Cancel"
FEATURE_BOX = (65, 330)  # the first feature's enable box
OPTION_FIELD = (706, 398)  # its integer option's field
VERSION_COMBO = (448, 296)  # "##mod_version"
OLDER_VERSION = (448, 346)  # its first item: the older version
REMOVE = (592, 296)  # "Remove" beside the combo
REMOVE_ALONE = (400, 296)  # "Remove" with one version left (no combo)
REMOVE_CONFIRM = (566, 470)  # the modal's "Remove"
PLAY = P.PLAY
FEATURES_STATUS = (24, 212, 800, 234)  # the features page's status line
PACKAGES_STATUS = (480, 178, 1070, 200)  # the packages page's status line
DETAIL_NAME = (360, 244, 560, 266)  # the packages pane's name line


def manifest(version, rom_sha1):
    return (f'format_version = 1\nid = "demo"\nversion = "{version}"\nname = "Demo cheats"\n'
            f'[[target]]\ngame_id = "{GAME_ID}"\nrom_sha1 = "{rom_sha1}"\n'
            '[[feature]]\nid = "lives"\nname = "Lives"\ngroup = "Cheats"\n'
            '[[option]]\nfeature = "lives"\nid = "level"\nlabel = "Level"\ntype = "integer"\n'
            'min = 0\nmax = 10\nstep = 3\ndefault = 0\n'
            '[[cheat]]\nfeature = "lives"\nformat = "codebreaker"\ncodes = ["83001000 BEEF", "33001006 00AB"]\n')


def package(path, version, rom_sha1):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("manifest.toml", manifest(version, rom_sha1))
        z.writestr("readme.txt", "Demo cheats for the test cartridge.\n")


def click(x, y):
    return f"click:{x},{y};wait:4;"


def browse(name):
    """The built-in browser opened by "Install .gbamod": the name typed, then Return."""
    return click(*INSTALL) + f"text:{name};wait:2;key:Return;wait:5;"


def region(path, box):
    """The pixels of a box, to tell two shots' texts apart."""
    rows, step = P.png_rows(path)
    left, top, right, bottom = box
    return b"".join(bytes(line[left * step:right * step]) for line in rows[top:bottom])


def purple_pixels(path, box):
    """Pixels in the theme's highlight hue (the pane's package name)."""
    rows, step = P.png_rows(path)
    left, top, right, bottom = box
    return sum(1 for line in rows[top:bottom] for x in range(left, right)
               if line[x * step + 2] > 200 and line[x * step] < 170)


def with_packages(work, extra, script):
    """demo 1.0.0 and 2.0.0 (Python's zipfile) beside the cartridge, where
    the built-in browser starts; no dialog program on PATH."""
    images = os.path.join(work, "images")
    os.makedirs(os.path.join(work, "frames"))
    rom_sha1 = W.sha1(os.path.join(images, "game.gba"))
    package(os.path.join(images, "demo-1.gbamod"), "1.0.0", rom_sha1)
    package(os.path.join(images, "demo-2.gbamod"), "2.0.0", rom_sha1)
    shutil.copy(os.path.join(images, "demo-2.gbamod"), os.path.join(images, "again.gbamod"))
    shutil.copy(os.path.join(images, "demo-1.gbamod"), os.path.join(images, "demo.zip"))
    # The session dumps its 30th frame: it has run frames with the cheat.
    extra.update({"PATH": P.no_dialog_path(work), "ZUB_SCRIPT": script,
                  "CORVANTEL_IWRAM_DUMP": os.path.join(work, "iw.bin"),
                  "CORVANTEL_FRAMEDUMP_DIR": os.path.join(work, "frames"), "CORVANTEL_FRAMEDUMP_START": "30",
                  "CORVANTEL_FRAMEDUMP_COUNT": "1"})


def versions(run):
    folder = os.path.join(run.work, "mods", "packages", "demo")
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def install_and_play(tools, display):
    """Installs through the browser, the feature and its option chosen, PLAY:
    state.toml and the session's RAM show the cheat."""
    extra = {}
    script = ("wait:5;" + click(*MODS_BUTTON) +
              browse("demo-1.gbamod") + "shot:one.png;" +
              browse("demo-2.gbamod") + "shot:two.png;" +
              browse("again.gbamod") + "shot:again.png;" +
              browse("demo.zip") + "shot:zip.png;" + click(*BROWSER_CANCEL) + "shot:nozip.png;" +
              click(*FEATURE_BOX) + click(*OPTION_FIELD) + "text:10;wait:2;key:Return;wait:5;"
              "shot:ready.png;wait:100000")
    r = W.Run(tools, display, extra, prepare=lambda work: with_packages(work, extra, script))
    try:
        wid = r.window()
        shot = {n: P.wait_shot(r, n, f"the shot {n}") for n in
                ("one.png", "two.png", "again.png", "zip.png", "nozip.png", "ready.png")}
        W.check(versions(r) == ["1.0.0", "2.0.0"], f"both versions installed: {versions(r)}")
        # Installed twice, the same text; the same version again, another.
        status = {n: region(shot[n], FEATURES_STATUS) for n in shot}
        warn = P.colour_pixels(shot["one.png"], P.THEME_WARN, FEATURES_STATUS)
        W.check(warn > 30, f"the status line in the warning colour: {warn}")
        W.check(status["one.png"] == status["two.png"], "the same install text twice")
        W.check(status["again.png"] != status["two.png"], "the second install of 2.0.0 says something else")
        W.check(status["nozip.png"] == status["again.png"], "the .zip was not offered: nothing new said")
        W.check(not os.path.exists(os.path.join(r.work, "mods", "state.toml")), "nothing written before PLAY")
        r.x("xdotool", "mousemove", "--window", wid, str(PLAY[0]), str(PLAY[1]), "click", "1")
        W.wait_for(lambda: "mod cheats ENABLED count=1: demo/lives" in r.stderr(), 90, "the session's cheat line",
                   r.proc, lambda: r.stderr()[-2000:])
        with open(os.path.join(r.work, "mods", "state.toml"), "rb") as f:
            state = tomllib.load(f)
        features = [(x["package_id"], x["id"], x.get("enabled"), x.get("values", {})) for x in state["feature"]]
        W.check(features == [("demo", "lives", True, {"level": "9"})], f"state.toml's feature: {features}")
        W.check([(x["id"], x["version"]) for x in state["package"]] == [("demo", "2.0.0")],
                f"state.toml's package: {state['package']}")
        # The session's RAM when it ends, frames later: the cheat's halfword and byte.
        frames = os.path.join(r.work, "frames")
        W.wait_for(lambda: os.listdir(frames), 90, "the session's 30th frame", r.proc,
                   lambda: r.stderr()[-2000:])
        P.stop(r)
        with open(os.path.join(r.work, "iw.bin"), "rb") as f:
            iwram = f.read()
        W.check(len(iwram) == 32768, f"IWRAM dump of {len(iwram)} bytes")
        half = struct.unpack_from("<H", iwram, 0x1000)[0]
        W.check((half, iwram[0x1006]) == (0xBEEF, 0xAB), f"the cheat's writes in RAM: {half:#x} {iwram[0x1006]:#x}")
    finally:
        r.done()


def rollback_and_remove(tools, display):
    """The version combo goes back to 1.0.0, "Remove" takes that folder and
    the pane stays on the package; with the feature on, removing the active
    version is refused."""
    extra = {}
    script = ("wait:5;" + click(*MODS_BUTTON) + browse("demo-1.gbamod") + browse("demo-2.gbamod") +
              click(*PACKAGES_RADIO) + "shot:packages.png;" + click(*VERSION_COMBO) + click(*OLDER_VERSION) +
              "shot:older.png;" + click(*REMOVE) + click(*REMOVE_CONFIRM) + "shot:removed.png;" +
              click(*FEATURES_RADIO) + click(*FEATURE_BOX) + click(*PACKAGES_RADIO) + "shot:before.png;" +
              click(*REMOVE_ALONE) + click(*REMOVE_CONFIRM) + "shot:refused.png;wait:100000")
    r = W.Run(tools, display, extra, prepare=lambda work: with_packages(work, extra, script))
    try:
        r.window()
        P.wait_shot(r, "packages.png", "the packages page")
        older = P.wait_shot(r, "older.png", "the rollback")
        W.check(versions(r) == ["1.0.0", "2.0.0"], f"both versions before the removal: {versions(r)}")
        removed = P.wait_shot(r, "removed.png", "the removal")
        W.check(versions(r) == ["2.0.0"], f"1.0.0 removed, 2.0.0 kept: {versions(r)}")
        W.check(purple_pixels(older, DETAIL_NAME) > 40, "the pane shows the package before the removal")
        W.check(purple_pixels(removed, DETAIL_NAME) > 40, "the pane stays on the package after the removal")
        before = P.wait_shot(r, "before.png", "the feature switched on")
        refused = P.wait_shot(r, "refused.png", "the refused removal")
        W.check(versions(r) == ["2.0.0"], f"the active version with a feature on stays: {versions(r)}")
        W.check(region(before, PACKAGES_STATUS) != region(refused, PACKAGES_STATUS), "the refusal is said")
        warn = P.colour_pixels(refused, P.THEME_WARN, PACKAGES_STATUS)
        W.check(warn > 30, f"the refusal in the warning colour: {warn}")
        W.check(not os.path.exists(os.path.join(r.work, "mods", "state.toml")), "nothing written before PLAY")
    finally:
        r.done()


def main(argv):
    return W.run_cases(argv, (install_and_play, rollback_and_remove))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
