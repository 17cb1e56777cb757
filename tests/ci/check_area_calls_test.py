"""How .ci/check-area-calls reads a trace: which calls of a run it names.

    python3 tests/ci/check_area_calls_test.py .ci/check-area-calls

A small trace as strace -f -y -k writes it, of a run in the area /S/AREA
started in /S: each line that the check must name is marked, and every
other one must pass, the archivers' calls among them, though one of them is
traced before the clone that made it is done.
"""

import importlib.machinery
import importlib.util
import os
import sys
import tempfile
import unittest

CHECK = None  # the script, loaded as a module

TRACE = r'''100 execve("/B/veskar", ["/B/veskar", "-C", "/S/AREA", "FILES.BBS", "/DEF"], 0x7ffc /* 9 vars */) = 0
100 openat(AT_FDCWD</S>, "/S/AREA", O_RDONLY|O_DIRECTORY|O_CLOEXEC) = 3</S/AREA>
100 openat(3</S/AREA>, "GAME.ZIP", O_RDONLY|O_NOFOLLOW|O_CLOEXEC) = 4</S/AREA/GAME.ZIP>
100 openat(3</S/AREA>, "FILES.BBS", O_RDONLY|O_CLOEXEC) = 5</S/AREA/FILES.BBS>
100 openat(3</S/AREA>, "NEW.TXT", O_WRONLY|O_CREAT|O_EXCL|O_CLOEXEC, 0600) = 6</S/AREA/NEW.TXT>
100 openat2(3</S/AREA>, "OLD.ARJ", {flags=O_RDONLY, resolve=RESOLVE_NO_SYMLINKS}, 24) = 7</S/AREA/OLD.ARJ>
100 newfstatat(4</S/AREA/GAME.ZIP>, "", {st_mode=S_IFREG|0644, st_size=9, ...}, AT_EMPTY_PATH) = 0
100 openat(AT_FDCWD</S>, "/S/state/veskar/journal", O_WRONLY|O_CREAT|O_APPEND, 0600) = 8</S/state/veskar/journal>
100 openat(3</S/AREA>, "TEMP.BAT", O_WRONLY|O_CREAT|O_CLOEXEC, 0666) = 9</S/AREA/TEMP.BAT>
100 newfstatat(AT_FDCWD</S>, "AREA/GAME.ZIP", {st_mode=S_IFREG|0644, st_size=9, ...}, AT_SYMLINK_NOFOLLOW) = 0
100 clone3({flags=CLONE_VM|CLONE_FS|CLONE_FILES|CLONE_SIGHAND|CLONE_THREAD|CLONE_SYSVSEM, exit_signal=0} => {parent_tid=[101]}, 88) = 101
100 clone3({flags=CLONE_VM|CLONE_VFORK, exit_signal=SIGCHLD, stack=0x7f00, stack_size=0x9000},  <unfinished ...>
102 chdir("/S/AREA/.VESKAR-100-0.WORK") = 0
102 execve("/usr/bin/arj", ["arj", "a", "-y", "A.ARJ", "FILE_ID.DIZ"], 0x7ffc /* 3 vars */) = 0
102 openat(AT_FDCWD</S/AREA/.VESKAR-100-0.WORK>, "A.ARJ", O_RDWR) = 3</S/AREA/.VESKAR-100-0.WORK/A.ARJ>
100 <... clone3 resumed> => {parent_tid=[0]}, 88) = 102
101 unlinkat(3</S/AREA>, "TEMP.BAT", 0 <unfinished ...>
102 clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, child_tidptr=0x7f01) = 103
103 unlink("/S/AREA/GAME.ZIP") = 0
101 <... unlinkat resumed>) = 0
 > /usr/lib/x86_64-linux-gnu/libc.so.6(unlinkat+0x7) [0xf9b17]
101 renameat2(3</S/AREA>, "1.TXT", AT_FDCWD</S>, "AREA/FILE_ID.DIZ", RENAME_NOREPLACE) = 0
 > /usr/lib/x86_64-linux-gnu/libc.so.6(renameat2+0x7) [0xf9b20]
 > /B/veskar(veskar::(anonymous namespace)::RealDirectory::Rename(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&, std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)+0x1a) [0xad44a]
 > /B/veskar(veskar::BuiltinInterpreter::Rename(std::vector<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >, std::allocator<std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > > > const&) [clone .isra.0]+0x2b) [0xad50b]
100 chdir("/S/AREA") = 0
100 unlink("FILE_ID.DIZ" <unfinished ...>
101 openat(AT_FDCWD</S/AREA>, "/dev/null", O_RDONLY) = 10</dev/null>
100 <... unlink resumed>) = 0
100 +++ exited with 0 +++
'''

# The calls the check must name, by their beginning, with why.
NAMED = [
    ('openat(3</S/AREA>, "TEMP.BAT"', "without O_NOFOLLOW"),
    ('newfstatat(AT_FDCWD</S>, "AREA/GAME.ZIP"',
     "through the current folder, through a path with a /"),
    ('renameat2(3</S/AREA>, "1.TXT"',
     "through the current folder, through a path with a /"),
    ('unlink("FILE_ID.DIZ"', "through the current folder"),
]


class ReadsATrace(unittest.TestCase):
    def setUp(self):
        with tempfile.NamedTemporaryFile("w", suffix=".log",
                                         delete=False) as f:
            f.write(TRACE)
        self.addCleanup(os.remove, f.name)
        self.calls = CHECK.read_trace(f.name)

    def test_names_the_calls_that_reach_the_area_another_way(self):
        found = CHECK.offences(self.calls, 100, "/S/AREA", "/S",
                               "/S/AREA/FILES.BBS")
        got = [(call.text, why) for call, why in found]
        self.assertEqual(len(got), len(NAMED), "\n".join(map(str, got)))
        for (text, why), (start, want) in zip(got, NAMED):
            self.assertTrue(text.startswith(start), text)
            self.assertEqual(why, want, text)

    def test_tells_where_in_veskar_a_call_is_made(self):
        rename = [c for c in self.calls if c.name == "renameat2"][0]
        self.assertEqual(CHECK.source_of(rename),
                         "RealDirectory::Rename < BuiltinInterpreter::Rename")
        unlinkat = [c for c in self.calls if c.name == "unlinkat"][0]
        self.assertEqual(CHECK.source_of(unlinkat),
                         "(no frame of veskar's own)")

    def test_joins_an_unfinished_call_to_its_end(self):
        unlink = [c for c in self.calls if c.name == "unlink" and c.tid == 100]
        self.assertEqual(len(unlink), 1)
        self.assertEqual(unlink[0].args, ['"FILE_ID.DIZ"'])
        self.assertEqual(unlink[0].result, "0")


if __name__ == "__main__":
    loader = importlib.machinery.SourceFileLoader("check_area_calls",
                                                  sys.argv.pop(1))
    CHECK = importlib.util.module_from_spec(
        importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(CHECK)
    unittest.main()
