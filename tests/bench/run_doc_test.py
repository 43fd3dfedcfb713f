#!/usr/bin/env python3
"""bench/run's writing of its table between the markers of a document: the rest of the document (the
prose below the table) is kept, and a document whose markers are broken is left as it was."""
import pathlib
import sys
import tempfile
import unittest
from importlib.machinery import SourceFileLoader

ROOT = pathlib.Path(__file__).resolve().parents[2]
run = SourceFileLoader("bench_run", str(ROOT / "bench" / "run")).load_module()
BEGIN, END = "<!-- bench:begin -->", "<!-- bench:end -->"


class ReplaceBetweenTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.doc = pathlib.Path(self.dir.name) / "doc.md"

    def tearDown(self):
        self.dir.cleanup()

    def test_the_table_is_replaced_and_everything_else_kept(self):
        self.doc.write_text("# Title\n\n%s\nold table\n%s\n\n## Why\nprose\n" % (BEGIN, END))
        run.replace_between(self.doc, BEGIN, END, "new table\n")
        self.assertEqual(self.doc.read_text(), "# Title\n\n%s\nnew table\n%s\n\n## Why\nprose\n" % (BEGIN, END))
        self.assertEqual([p.name for p in self.doc.parent.iterdir()], ["doc.md"], "no copy left behind")

    def test_broken_markers_leave_the_document_as_it_was(self):
        cases = {
            "no end": "%s\nold table\n\n## Why\nprose\n" % BEGIN,
            "no begin": "old table\n%s\n\n## Why\nprose\n" % END,
            "end before begin": "%s\nprose\n%s\n" % (END, BEGIN),
        }
        for name, text in cases.items():
            with self.subTest(name):
                self.doc.write_text(text)
                with self.assertRaises(SystemExit):
                    run.replace_between(self.doc, BEGIN, END, "new table\n")
                self.assertEqual(self.doc.read_text(), text)


if __name__ == "__main__":
    sys.argv[1:] = []
    unittest.main()
