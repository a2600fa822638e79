#!/usr/bin/env python3
"""Writes realistic RPL programs (HP-28/HP-48) for timing rpltidy: the same programs in three
forms, byte for byte the same for the same seed and size.

Forms:
  pc    PC text: code page 437 (« » as 0xAE 0xAF, the arrow spelled "->"), CR LF line ends
  t3    HP-48 transfer file in translate mode 3: first line "%%HP: T(3)A(R)F(.);", then
        backslash codes (\\<< \\>> \\-> \\pi \\v/ ...), \\ddd for the rest of the upper half,
        a backslash doubled, CR LF line ends
  utf8  UTF-8 (« » → π ...), LF line ends

The programs hold what real ones do: nested IF/THEN/ELSE/END, IFERR, CASE, FOR/NEXT/STEP,
START, DO/UNTIL, WHILE/REPEAT, IFT/IFTE, local variables (-> a b « ... » and -> a b 'alg'),
sub-programs, lists, vectors, numbers, strings (some over several lines), algebraics, comments
(@ ... @ and @ to the end of the line), "#" integers (# 1Fh) and GROBs with the right number of
digits, typed on lines of varying length and indentation.

Big sizes: the first 8 MiB of programs are all drawn afresh; beyond that programs are drawn at
random (seeded) from those, which keeps the generator fast enough for 256 MiB and the text far
too varied for a branch predictor or a cache to learn.

Usage:
  make_rpl.py --bytes 50M [--seed 1] --out PREFIX        writes PREFIX.pc, PREFIX.t3, PREFIX.utf8
  make_rpl.py --bytes 50M --form t3 -o FILE              one form only
  make_rpl.py --files 10000 --dir DIR [--form pc]        small files of 1-8 KB each, like real ones

Sizes: 1000, 64K, 1M, 50M (powers of 1024). Python 3 standard library only.
"""

import argparse
import os
import random
import sys

OPEN, CLOSE, ARROW = "\u00ab", "\u00bb", "\u2192"
PI, SQRT, SIGMA, LE, GE = "\u03c0", "\u221a", "\u03a3", "\u2264", "\u2265"
DEGREE, E_ACUTE, U_UMLAUT = "\u00b0", "\u00e9", "\u00fc"

T3_HEADER = "%%HP: T(3)A(R)F(.);"

# Translate-mode codes of the calculator characters used here, with their character numbers
# (the calculator's character set agrees with ISO 8859-1 above 159).
T3_CODES = {OPEN: "<<", CLOSE: ">>", ARROW: "->", PI: "pi", SQRT: "v/", SIGMA: "GS", LE: "<=",
            GE: ">=", DEGREE: "^o"}
CALC_NUMBERS = {OPEN: 171, CLOSE: 187, ARROW: 141, PI: 135, SQRT: 131, SIGMA: 133, LE: 137,
                GE: 138, DEGREE: 176, E_ACUTE: 233, U_UMLAUT: 252}

COMMANDS = (
    "DUP DUP DUP2 DROP DROP DROP2 SWAP SWAP OVER ROT PICK ROLL ROLLD DEPTH CLEAR + + + - - * * / "
    "^ NEG ABS SQ INV MOD FLOOR CEIL IP FP MAX MIN RND SIN COS TAN ASIN ACOS ATAN EXP LN LOG "
    "SIZE SUB REPL POS HEAD TAIL GET GETI PUT PUTI == SAME < > AND OR NOT STO RCL PURGE EVAL "
    "->STR STR-> ->LIST LIST-> OBJ-> ->NUM ->Q R->B B->R DISP CLLCD FREEZE BEEP WAIT KEY "
    "PIXON PIXOFF LINE BOX TLINE ARC ERASE PVIEW ->GROB REPL SF CF FS? FC? STOF RCLF HALT "
    "MENU TMENU PROMPT INPUT MSGBOX CHOOSE ERRN ERRM DOERR TICKS TIME DATE ").replace("->", ARROW).split()
NAMES = ("N X Y Z A B C K I J L M R S T LST MAT V1 V2 CNT SUM ACC TMP IDX FLAG POS0 POSN "
         "ROWS COLS XMIN XMAX YMIN YMAX STEPS RES OUT BUF KEYS").split()
WORDS = ("Ergebnis Wert Fehler Eingabe Summe Anzahl Zeile Spalte Liste Matrix Taste weiter "
         "Ende Start bitte eine Zahl Grad Messung Temperatur Punkt Achse oben unten links "
         "rechts der die das und oder nicht mit").split()
FUNCS = "SIN COS TAN EXP LN LOG ABS SQ INV IP FP".split()


def size_of(text):
    units = {"K": 1024, "M": 1024 ** 2, "G": 1024 ** 3}
    text = text.strip().upper()
    if text and text[-1] in units:
        return int(float(text[:-1]) * units[text[-1]])
    return int(text)


class Writer:
    """Lays tokens on lines the way people type: varying indentation and line length."""

    def __init__(self, r):
        self.r = r
        self.parts = []
        self.column = 0
        self.width = r.randint(30, 70)

    def newline(self, depth):
        self.parts.append("\n")
        indent = depth * self.r.choice((1, 2, 2, 3, 4)) if self.r.random() < 0.9 else 0
        self.parts.append(" " * indent)
        self.column = indent

    def tok(self, text, depth):
        if self.column > self.width:
            self.newline(depth)
            self.width = self.r.randint(25, 75)
        elif self.column > 0 and self.parts and self.parts[-1][-1:] not in ("\n", " "):
            self.parts.append(" " if self.r.random() < 0.95 else "  ")
            self.column += 1
        self.parts.append(text)
        nl = text.rfind("\n")
        self.column = len(text) - nl - 1 if nl >= 0 else self.column + len(text)

    def line_comment(self, depth, text):
        self.tok("@ " + text, depth)
        self.newline(depth)


class Program:
    def __init__(self, r, max_depth=7):
        self.r = r
        self.w = Writer(r)
        self.max_depth = max_depth
        self.locals = []

    # -- objects -------------------------------------------------------------
    def number(self):
        r = self.r
        x = r.random()
        if x < 0.5:
            return str(r.randint(0, 100))
        if x < 0.7:
            return str(r.randint(-999, 9999))
        if x < 0.85:
            return "%.*f" % (r.randint(1, 5), r.uniform(-100, 100))
        if x < 0.95:
            return "%d.%dE%d" % (r.randint(1, 9), r.randint(0, 999), r.randint(-12, 12))
        return "(%d,%d)" % (r.randint(-9, 9), r.randint(-9, 9))

    def name(self):
        if self.locals and self.r.random() < 0.5:
            return self.r.choice(self.locals)
        return self.r.choice(NAMES)

    def hash_integer(self):
        r = self.r
        v = r.randint(0, 65535)
        base = r.choice("hhhdbo")
        digits = {"h": "%X" % v, "d": "%d" % v, "b": bin(v & 255)[2:], "o": "%o" % v}[base]
        return "# " + digits + base if r.random() < 0.8 else "#" + digits + base

    def text(self, words):
        r = self.r
        out = []
        for _ in range(words):
            w = r.choice(WORDS)
            x = r.random()
            if x < 0.05:
                w = "Pr" + U_UMLAUT + "fung"
            elif x < 0.1:
                w = "Caf" + E_ACUTE
            elif x < 0.13:
                w = "%d%sC" % (r.randint(-20, 40), DEGREE)
            out.append(w)
        return " ".join(out)

    def string(self):
        r = self.r
        if r.random() < 0.15:  # over several lines, as a message text is typed
            lines = [self.text(r.randint(2, 7)) for _ in range(r.randint(2, 4))]
            return '"' + "\n".join(lines) + '"'
        if r.random() < 0.1:
            return '""'
        return '"' + self.text(r.randint(1, 5)) + '"'

    def expression(self, depth=0):
        r = self.r
        x = r.random()
        if depth > 2 or x < 0.35:
            return self.name() if r.random() < 0.7 else self.number().lstrip("-").replace("(", "").replace(")", "").split(",")[0]
        if x < 0.55:
            return self.expression(depth + 1) + r.choice("+-*/^") + self.expression(depth + 1)
        if x < 0.7:
            return r.choice(FUNCS) + "(" + self.expression(depth + 1) + ")"
        if x < 0.78:
            return SQRT + "(" + self.expression(depth + 1) + ")"
        if x < 0.84:
            return "2*" + PI + "*" + self.name()
        if x < 0.9:
            return SIGMA + "(I=1," + self.name() + "," + self.expression(depth + 1) + ")"
        return "(" + self.expression(depth + 1) + ")"

    def algebraic(self):
        e = self.expression()
        if self.r.random() < 0.1:  # a long formula
            e = "+".join(self.expression() for _ in range(self.r.randint(4, 9)))
        return "'" + e + "'"

    def condition(self):
        r = self.r
        x = r.random()
        if x < 0.4:
            return ["'" + self.expression(1) + r.choice(("<", ">", "==", LE, GE)) + self.expression(1) + "'"]
        if x < 0.7:
            return [self.name(), self.number(), r.choice(("<", ">", "==", LE, GE, "SAME"))]
        return [self.name(), r.choice(("FS?", "FC?")) if r.random() < 0.3 else "DUP", "0", ">"]

    def grob(self, d):
        r = self.r
        w, h = r.choice(((8, 8), (16, 8), (21, 8), (131, 64), (r.randint(1, 40), r.randint(1, 20))))
        n = 2 * ((w + 7) // 8) * h
        data = "%0*X" % (n, r.getrandbits(4 * n))
        self.w.tok("GROB", d)
        self.w.tok(str(w), d)
        self.w.tok(str(h), d)
        self.w.tok(data, d)

    # -- statements ----------------------------------------------------------
    def simple(self, d):
        r = self.r
        x = r.random()
        t = self.w.tok
        if x < 0.3:
            t(r.choice(COMMANDS), d)
        elif x < 0.45:
            t(self.number(), d)
        elif x < 0.55:
            t(self.name(), d)
        elif x < 0.62:
            t("'" + self.name() + "'", d)
            t(r.choice(("STO", "RCL", "STO+", "PURGE")), d)
        elif x < 0.7:
            t(self.algebraic(), d)
            if r.random() < 0.5:
                t(r.choice(("EVAL", ARROW + "NUM")), d)
        elif x < 0.76:
            t(self.string(), d)
        elif x < 0.8:
            t("{", d)
            for _ in range(r.randint(1, 6)):
                t(r.choice((self.number(), self.name(), self.string())), d)
            t("}", d)
        elif x < 0.83:
            t("[", d)
            for _ in range(r.randint(2, 5)):
                t(self.number(), d)
            t("]", d)
        elif x < 0.86:
            t(self.hash_integer(), d)
        elif x < 0.89:
            t("@ " + self.text(r.randint(1, 4)) + " @", d)
        elif x < 0.92:
            self.w.line_comment(d, self.text(r.randint(2, 8)))
        elif x < 0.935:
            self.grob(d)
        elif x < 0.97:
            t(self.string(), d)
            t("DISP", d)
        else:
            self.w.newline(d)

    def body(self, d, lo=2, hi=8):
        for _ in range(self.r.randint(lo, hi)):
            self.statement(d)

    def statement(self, d):
        r = self.r
        if d >= self.max_depth or r.random() < 0.72:
            self.simple(d)
            return
        t = self.w.tok
        nl = self.w.newline
        kind = r.choice(("if", "if", "ifelse", "iferr", "case", "for", "for", "start", "do",
                         "while", "local", "local", "sub", "ift", "localalg"))
        if kind in ("if", "ifelse"):
            nl(d)
            t("IF", d)
            for c in self.condition():
                t(c, d + 1)
            t("THEN", d)
            self.body(d + 1)
            if kind == "ifelse":
                t("ELSE", d)
                self.body(d + 1)
            t("END", d)
        elif kind == "iferr":
            t("IFERR", d)
            self.body(d + 1, 1, 4)
            t("THEN", d)
            t("ERRM", d + 1)
            t("DISP", d + 1)
            if r.random() < 0.5:
                t("ELSE", d)
                self.body(d + 1, 1, 3)
            t("END", d)
        elif kind == "case":
            nl(d)
            t("CASE", d)
            for _ in range(r.randint(1, 4)):
                for c in self.condition():
                    t(c, d + 1)
                t("THEN", d + 1)
                self.body(d + 2, 1, 4)
                t("END", d + 1)
            if r.random() < 0.6:
                self.body(d + 1, 1, 2)
            t("END", d)
        elif kind in ("for", "start"):
            t(self.number(), d)
            t(self.name() if r.random() < 0.3 else str(r.randint(1, 200)), d)
            if kind == "for":
                t("FOR", d)
                var = r.choice(("I", "J", "K", "N"))
                t(var, d)
                self.locals.append(var)
                self.body(d + 1)
                self.locals.pop()
            else:
                t("START", d)
                self.body(d + 1)
            if r.random() < 0.25:
                t(r.choice(("2", "-1", "0.5", "N")), d)
                t("STEP", d)
            else:
                t("NEXT", d)
        elif kind == "do":
            t("DO", d)
            self.body(d + 1)
            t("UNTIL", d)
            for c in self.condition():
                t(c, d + 1)
            t("END", d)
        elif kind == "while":
            t("WHILE", d)
            for c in self.condition():
                t(c, d + 1)
            t("REPEAT", d)
            self.body(d + 1)
            t("END", d)
        elif kind in ("local", "localalg"):
            names = r.sample(("a", "b", "c", "n", "x", "y", "z", "lst", "m", "k", "s1", "s2"), r.randint(1, 4))
            t(ARROW, d)
            for n in names:
                t(n, d)
            self.locals.extend(names)
            if kind == "localalg":
                # With an operator in it: a quoted name alone would not end the name list.
                t("'" + self.expression(1) + self.r.choice("+-*/") + names[0] + "'", d)
            else:
                t(OPEN, d)
                self.body(d + 1)
                t(CLOSE, d)
            del self.locals[-len(names):]
        elif kind == "sub":
            t(OPEN, d)
            self.body(d + 1, 1, 5)
            t(CLOSE, d)
            t(r.choice(("EVAL", "'SUB1'", "IFT")), d)
        else:
            for c in self.condition():
                t(c, d)
            t(OPEN, d)
            self.body(d + 1, 1, 3)
            t(CLOSE, d)
            if r.random() < 0.5:
                t(OPEN, d)
                self.body(d + 1, 1, 3)
                t(CLOSE, d)
                t("IFTE", d)
            else:
                t("IFT", d)

    def program(self, statements):
        w = self.w
        if self.r.random() < 0.3:
            w.line_comment(0, self.text(self.r.randint(3, 9)))
        w.tok(OPEN, 0)
        for _ in range(statements):
            self.statement(1)
        w.newline(0)
        w.tok(CLOSE, 0)
        w.parts.append("\n")
        return "".join(w.parts)


def program_text(r, small=False):
    return Program(r).program(r.randint(3, 12) if small else r.randint(8, 40))


# -- forms -------------------------------------------------------------------
def encode_pc(text):
    return text.replace(ARROW, "->").replace("\n", "\r\n").encode("cp437")


def encode_utf8(text):
    return text.encode("utf-8")


def _t3_table():
    table = {ord("\\"): "\\\\", ord("\n"): "\r\n"}
    for ch, number in CALC_NUMBERS.items():
        table[ord(ch)] = "\\" + T3_CODES[ch] if ch in T3_CODES else "\\%03d" % number
    return table


T3_TABLE = _t3_table()


def encode_t3(text):
    return text.translate(T3_TABLE).encode("ascii")


ENCODERS = {"pc": encode_pc, "t3": encode_t3, "utf8": encode_utf8}
PREFIX = {"pc": "", "t3": T3_HEADER + "\n", "utf8": ""}

FRESH_LIMIT = 8 * 1024 * 1024


def generate(size, seed, forms):
    """Yields, per program, its bytes in each form; stops once the PC form reaches size."""
    r = random.Random("rpltidy bench %s" % seed)
    pool = []
    written = 0
    first = {f: ENCODERS[f](PREFIX[f]) for f in forms}
    yield first
    while written < size:
        if written < FRESH_LIMIT or not pool:
            text = program_text(r)
            encoded = {f: ENCODERS[f](text) for f in forms}
            pool.append(encoded)
        else:
            encoded = pool[r.randrange(len(pool))]
        written += len(encoded[forms[0]])
        yield encoded


def write_forms(size, seed, forms, paths):
    files = {f: open(paths[f], "wb") for f in forms}
    try:
        batch = {f: [] for f in forms}
        for encoded in generate(size, seed, forms):
            for f in forms:
                batch[f].append(encoded[f])
            if len(batch[forms[0]]) >= 4096:
                for f in forms:
                    files[f].write(b"".join(batch[f]))
                    batch[f].clear()
        for f in forms:
            files[f].write(b"".join(batch[f]))
    finally:
        for f in files.values():
            f.close()


def write_small_files(count, seed, form, folder):
    os.makedirs(folder, exist_ok=True)
    r = random.Random("rpltidy bench files %s" % seed)
    encode = ENCODERS[form]
    for i in range(count):
        target = r.randint(1024, 8 * 1024)
        parts = [PREFIX[form]]
        length = 0
        while length < target:
            text = program_text(r, small=True)
            parts.append(text)
            length += len(text)
        with open(os.path.join(folder, "p%05d.txt" % i), "wb") as f:
            f.write(encode("".join(parts)))


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--bytes", default="1M", help="size of the PC form (the others differ a little)")
    p.add_argument("--seed", default="1")
    p.add_argument("--form", choices=sorted(ENCODERS), help="write this form only, to -o")
    p.add_argument("-o", "--output", help="the file for --form")
    p.add_argument("--out", help="prefix for all three forms: PREFIX.pc PREFIX.t3 PREFIX.utf8")
    p.add_argument("--files", type=int, help="write this many small files into --dir")
    p.add_argument("--dir", help="folder for --files")
    a = p.parse_args(argv)
    if a.files is not None:
        if not a.dir:
            p.error("--files needs --dir")
        write_small_files(a.files, a.seed, a.form or "pc", a.dir)
        return 0
    size = size_of(a.bytes)
    if a.form:
        if not a.output:
            p.error("--form needs -o")
        write_forms(size, a.seed, ["pc", a.form] if a.form != "pc" else ["pc"], {"pc": os.devnull, a.form: a.output})
        return 0
    if not a.out:
        p.error("give --out PREFIX, --form with -o, or --files with --dir")
    forms = ["pc", "t3", "utf8"]
    write_forms(size, a.seed, forms, {f: a.out + "." + f for f in forms})
    return 0


if __name__ == "__main__":
    sys.exit(main())
