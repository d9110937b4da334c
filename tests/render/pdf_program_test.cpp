// kep-pdf as a program: its messages and exit status for each failure
// (outputs that would write over an input or each other among them), the
// help and version texts, standard input and output (also one set not to
// block), the title from any file name, the page images, the paper sizes
// and the scaling, the progress line on a terminal, a signal or a lack of
// memory while the PDF is written, and input that is no kep stream at all
// (empty, cut short, binary junk).
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf_support.h"
#include "run_support.h"

namespace {

using kep_test::Input;
using kep_test::Output;
using kep_test::RunRequest;
using kep_test::RunResult;
using kep_test::TempDir;

const std::string kUsage =
    "Usage: kep-pdf [-o FILE] [--paper=letter|a4] [--actual-size] [--png=PREFIX] [--dpi=N] [FILE | -]\n"
    "Try 'kep-pdf --help' for more.\n";

RunResult kep_pdf(const std::vector<std::string>& args, Input in = Input::null(), Output out = Output::capture(),
                  Output err = Output::capture()) {
    RunRequest request;
    request.program = KEP_PDF_BINARY;
    request.argv0 = "kep-pdf";
    request.args = args;
    request.in = std::move(in);
    request.out = std::move(out);
    request.err = std::move(err);
    return kep_test::run(request);
}

// kep on the shipped example, from a directory of its own.
std::string example_stream(const std::vector<std::string>& switches = {}) {
    TempDir work;
    RunRequest request;
    request.program = KEP_BINARY;
    request.argv0 = "kep";
    request.args = switches;
    for (const char* name : {"main.c", "table.c", "words.c"})
        request.args.push_back(std::string(KEP_SOURCE_DIR) + "/examples/" + name);
    request.cwd = work.path();
    const RunResult r = kep_test::run(request);
    EXPECT_TRUE(r.exited && r.status == 0) << r.describe();
    return r.out;
}

class PdfProgram : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = pdf_test::missing_tools();
        if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing << " (poppler-utils, qpdf)";
    }

    // A PDF that qpdf finds clean, with its page count.
    int clean_pages(const std::string& pdf) {
        EXPECT_EQ(pdf_test::qpdf_problems(pdf), "");
        const pdf_test::PdfFacts facts = pdf_test::read_pdf(pdf);
        EXPECT_TRUE(facts.ok) << facts.error;
        return facts.pages;
    }

    TempDir dir_;
};

struct Failure {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the test's directory
    std::string message;            // likewise
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

std::string with_dir(std::string text, const std::string& dir) {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size()))
        text.replace(at, 1, dir);
    return text;
}

class PdfFailure : public ::testing::TestWithParam<Failure> {};

// Two inputs, one named as a page image is: neither is ever written over.
TEST_P(PdfFailure, SaysWhyAndEndsWithStatus1) {
    TempDir dir;
    for (const char* input : {"in.prn", "page-0001.png"}) ASSERT_TRUE(kep_test::write_file(dir / input, "text\r\n"));
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) args.push_back(with_dir(a, dir.path()));
    const RunResult r = kep_pdf(args);
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, with_dir(GetParam().message, dir.path()));
    for (const char* input : {"in.prn", "page-0001.png"}) {
        std::string bytes;
        EXPECT_TRUE(kep_test::read_file(dir / input, &bytes) && bytes == "text\r\n") << input;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, PdfFailure,
    ::testing::Values(
        Failure{"unknown_option", {"--bogus"}, "kep-pdf: unknown option '--bogus'\n" + kUsage},
        Failure{"unknown_paper", {"--paper=b5"}, "kep-pdf: unknown paper size 'b5' (letter or a4)\n" + kUsage},
        Failure{"resolution_too_low", {"--dpi=35"}, "kep-pdf: bad resolution '35' (36 to 600)\n" + kUsage},
        Failure{"resolution_not_a_number", {"--dpi=9x"}, "kep-pdf: bad resolution '9x' (36 to 600)\n" + kUsage},
        Failure{"output_without_a_name", {"@/in.prn", "-o"}, "kep-pdf: option -o needs a file name\n" + kUsage},
        Failure{"output_named_empty", {"@/in.prn", "-o", ""}, "kep-pdf: option -o needs a file name\n" + kUsage},
        Failure{"resolution_in_range_then_letters", {"--dpi=100x"},
                "kep-pdf: bad resolution '100x' (36 to 600)\n" + kUsage},
        Failure{"image_prefix_empty", {"--png="}, "kep-pdf: option --png needs a prefix\n" + kUsage},
        Failure{"two_inputs", {"@/in.prn", "@/in.prn"}, "kep-pdf: more than one input file: '@/in.prn'\n" + kUsage},
        Failure{"missing_input", {"@/missing.prn", "-o", "@/out.pdf"},
                "kep-pdf: can't open @/missing.prn: No such file or directory\n"},
        Failure{"input_is_a_directory", {"@", "-o", "@/out.pdf"}, "kep-pdf: can't read @: Is a directory\n"},
        Failure{"output_in_a_missing_directory", {"@/in.prn", "-o", "@/no/out.pdf"},
                "kep-pdf: can't write @/no/out.pdf: No such file or directory\n"},
        Failure{"output_on_a_full_disk", {"@/in.prn", "-o/dev/full"},
                "kep-pdf: can't write /dev/full: No space left on device\n"},
        Failure{"output_is_the_input", {"@/in.prn", "-o", "@/in.prn"}, "kep-pdf: the output @/in.prn is the input\n"},
        Failure{"image_is_the_input", {"@/page-0001.png", "-o", "@/out.pdf", "--png=@/page"},
                "kep-pdf: the image @/page-0001.png is the input\n"},
        Failure{"image_is_the_output", {"@/in.prn", "-o", "@/./q-0001.png", "--png=@/q"},
                "kep-pdf: the image @/q-0001.png is the output\n"},
        Failure{"images_in_a_missing_directory", {"@/in.prn", "-o", "@/out.pdf", "--png=@/no/page"},
                "kep-pdf: can't write @/no/page-0001.png: No such file or directory\n"}),
    [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

TEST(PdfProgramTexts, HelpAndVersionOnStandardOutput) {
    const RunResult version = kep_pdf({"--version"});
    EXPECT_TRUE(version.exited && version.status == 0) << version.describe();
    EXPECT_EQ(version.out, "kep-pdf 3.4\n");
    EXPECT_EQ(version.err, "");

    const RunResult help = kep_pdf({"--help"});
    EXPECT_TRUE(help.exited && help.status == 0) << help.describe();
    EXPECT_EQ(help.out.compare(0, 15, "Usage: kep-pdf "), 0) << help.out;
    for (const char* option : {"-o FILE", "--paper=", "--actual-size", "--png=", "--dpi=", "--help", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_EQ(help.err, "");

    const RunResult full = kep_pdf({"--help"}, Input::null(), Output::to_file("/dev/full"));
    EXPECT_TRUE(full.exited && full.status == 1) << full.describe();
    EXPECT_EQ(full.err, "kep-pdf: can't write standard output: No space left on device\n");
}

TEST_F(PdfProgram, StandardInputToStandardOutput) {
    const std::string stream = example_stream();
    const RunResult r = kep_pdf({}, Input::from_bytes(stream));
    ASSERT_TRUE(r.exited && r.status == 0) << r.describe() << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(kep_test::write_file(dir_ / "out.pdf", r.out));
    EXPECT_EQ(clean_pages(dir_ / "out.pdf"), 11);

    const RunResult dash = kep_pdf({"-", "-o", dir_ / "dash.pdf"}, Input::from_bytes(stream));
    EXPECT_TRUE(dash.exited && dash.status == 0) << dash.describe();
    EXPECT_EQ(clean_pages(dir_ / "dash.pdf"), 11);

    // "-o -" is standard output too, as "-" is standard input.
    RunRequest named_dash;
    named_dash.program = KEP_PDF_BINARY;
    named_dash.args = {"-o", "-"};
    named_dash.in = Input::from_bytes(stream);
    named_dash.cwd = dir_.path();
    const RunResult to_dash = kep_test::run(named_dash);
    EXPECT_TRUE(to_dash.exited && to_dash.status == 0) << to_dash.describe();
    EXPECT_FALSE(kep_test::file_exists(dir_ / "-"));
    ASSERT_TRUE(kep_test::write_file(dir_ / "to_dash.pdf", to_dash.out));
    EXPECT_EQ(clean_pages(dir_ / "to_dash.pdf"), 11);

    const RunResult full = kep_pdf({}, Input::from_bytes(stream), Output::to_file("/dev/full"));
    EXPECT_TRUE(full.exited && full.status == 1) << full.describe();
    EXPECT_EQ(full.err, "kep-pdf: can't write standard output: No space left on device\n");
}

// Standard output set not to block, and full for a while, takes the whole
// PDF: kep-pdf waits for its reader instead of failing.
TEST_F(PdfProgram, StandardOutputSetNotToBlockTakesTheWholePdf) {
    std::string stream;
    const std::string one = example_stream();
    for (int i = 0; i < 32; ++i) stream += one;
    const RunResult expected = kep_pdf({}, Input::from_bytes(stream));
    ASSERT_TRUE(expected.exited && expected.status == 0) << expected.describe() << expected.err;
    ASSERT_GT(expected.out.size(), 1u << 18) << "the PDF must fill the pipe several times over";

    const RunResult late = kep_pdf({}, Input::from_bytes(stream), Output::capture_late(0.3));
    ASSERT_TRUE(late.exited && late.status == 0) << late.describe() << late.err;
    EXPECT_EQ(late.err, "");
    ASSERT_EQ(late.out.size(), expected.out.size());
    ASSERT_TRUE(kep_test::write_file(dir_ / "late.pdf", late.out));
    EXPECT_EQ(clean_pages(dir_ / "late.pdf"), 32 * 11);
}

// A file size limit that the PDF meets is a failed write with its message,
// not a death by SIGXFSZ without one.
// The PDF that could not be written whole is not left behind.
TEST_F(PdfProgram, AFileSizeLimitIsAFailedWrite) {
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/prlimit";
    ASSERT_TRUE(kep_test::write_file(dir_ / "in.prn", example_stream()));
    RunRequest request;
    request.program = "/usr/bin/prlimit";
    request.args = {"--fsize=4096", KEP_PDF_BINARY, "-o", dir_ / "out.pdf", dir_ / "in.prn"};
    const RunResult limited = kep_test::run(request);
    ASSERT_TRUE(limited.exited) << limited.describe();
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.err, "kep-pdf: can't write " + dir_ / "out.pdf" + ": File too large\n");
    EXPECT_FALSE(kep_test::file_exists(dir_ / "out.pdf"));

    // A PDF whose file has another name too stays, emptied and cut short,
    // under both names.
    ASSERT_TRUE(kep_test::write_file(dir_ / "out.pdf", "old"));
    ASSERT_EQ(::link((dir_ / "out.pdf").c_str(), (dir_ / "other.pdf").c_str()), 0);
    const RunResult linked = kep_test::run(request);
    ASSERT_TRUE(linked.exited) << linked.describe();
    EXPECT_EQ(linked.status, 1);
    std::string kept, other;
    ASSERT_TRUE(kep_test::read_file(dir_ / "out.pdf", &kept)) << "the PDF with a second name is gone";
    ASSERT_TRUE(kep_test::read_file(dir_ / "other.pdf", &other));
    EXPECT_EQ(kept.compare(0, 5, "%PDF-"), 0) << "not the PDF written";
    EXPECT_LE(kept.size(), 4096u);  // no more than the limit let through
    EXPECT_EQ(kept, other);
    ::unlink((dir_ / "other.pdf").c_str());
    ::unlink((dir_ / "out.pdf").c_str());

    // A page image that the limit cuts short goes too, and the PDF, whole
    // before the images, stays.  Two short pages: a PDF of about 6 KB,
    // images of over 100 KB at 600 dots per inch.
    ASSERT_TRUE(kep_test::write_file(dir_ / "short.prn", "one\r\nand more text here\fand two\f"));
    request.args = {"--fsize=20000", KEP_PDF_BINARY, "-o",       dir_ / "out.pdf",
                    "--png=" + dir_ / "q", "--dpi=600",   dir_ / "short.prn"};
    const RunResult images = kep_test::run(request);
    ASSERT_TRUE(images.exited) << images.describe();
    EXPECT_EQ(images.status, 1);
    EXPECT_EQ(images.err, "kep-pdf: can't write " + dir_ / "q-0001.png" + ": File too large\n");
    EXPECT_FALSE(kep_test::file_exists(dir_ / "q-0001.png"));
    EXPECT_EQ(clean_pages(dir_ / "out.pdf"), 2);
}

// A signal that ends the run while the PDF is being written takes the
// PDF with it, as a failed write does; the run ends by the signal.  A
// signal ignored when the run began stays ignored, and the PDF is made.
// A signal after the PDF is whole leaves it.
TEST_F(PdfProgram, AnEndingSignalWhileThePdfIsWrittenTakesItAway) {
    const struct {
        int sig;
        bool ignored;
    } rows[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGABRT, false}, {SIGTERM, true}};
    // The example 300 times over: 3,300 pages, all but the first few dozen
    // drawn after the first part of the PDF is on disk.
    std::string many;
    const std::string one = example_stream();
    for (int i = 0; i < 300; ++i) many += one;
    ASSERT_TRUE(kep_test::write_file(dir_ / "in.prn", many));
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(strsignal(row.sig)) + (row.ignored ? ", ignored" : ""));
        RunRequest request;
        request.program = KEP_PDF_BINARY;
        request.args = {"-o", dir_ / "out.pdf", dir_ / "in.prn"};
        if (row.ignored) request.ignored_signals = {row.sig};
        kep_test::LiveRun run(request);
        ASSERT_TRUE(run.started()) << run.start_error();
        struct stat st {};
        for (int tries = 0; tries < 20000 && (::stat((dir_ / "out.pdf").c_str(), &st) != 0 || st.st_size == 0);
             ++tries)
            ::usleep(1000);
        ASSERT_GT(st.st_size, 0) << "nothing of the PDF written yet";
        ASSERT_EQ(::kill(run.pid(), row.sig), 0);
        const RunResult r = run.finish();
        if (row.ignored) {
            ASSERT_TRUE(r.exited && r.status == 0) << r.describe();
            EXPECT_EQ(clean_pages(dir_ / "out.pdf"), 3300);
        } else {
            EXPECT_FALSE(r.exited) << r.describe();
            EXPECT_EQ(r.signal, row.sig) << r.describe();
            EXPECT_FALSE(kep_test::file_exists(dir_ / "out.pdf"));
        }
        ::unlink((dir_ / "out.pdf").c_str());
    }

    // Once the PDF is whole, a signal while the page images are made
    // leaves it in place, and takes with it only the image it cut short:
    // the signal comes while an image's file is made and still empty.
    RunRequest request;
    request.program = KEP_PDF_BINARY;
    request.args = {"-o", dir_ / "out.pdf", "--png=" + dir_ / "p", dir_ / "in.prn"};
    kep_test::LiveRun run(request);
    ASSERT_TRUE(run.started()) << run.start_error();
    auto image = [&](int page) {
        char name[32];
        std::snprintf(name, sizeof name, "p-%04d.png", page);
        return dir_ / name;
    };
    int page = 2;
    bool cut = false;
    for (int tries = 0; tries < 20000 && !cut && page < 3300; ++tries) {
        struct stat st {};
        if (::stat(image(page).c_str(), &st) == 0) {
            if (st.st_size == 0) {
                ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
                cut = true;
            } else if (kep_test::file_exists(image(page + 1))) {
                ++page;
            }
        }
        if (!cut) ::usleep(200);
    }
    if (!cut) {
        ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
    }
    const RunResult r = run.finish();
    EXPECT_FALSE(r.exited) << r.describe();
    EXPECT_EQ(clean_pages(dir_ / "out.pdf"), 3300);
    ASSERT_TRUE(cut) << "no image was met while it was written";
    EXPECT_FALSE(kep_test::file_exists(image(page))) << "the image cut short is left";
    // The images before it are whole: each ends with its IEND chunk.
    for (int i = 1; i < page; ++i) {
        std::string bytes;
        ASSERT_TRUE(kep_test::read_file(image(i), &bytes)) << image(i);
        EXPECT_EQ(bytes.substr(bytes.size() < 8 ? 0 : bytes.size() - 8), std::string("IEND\xae\x42\x60\x82", 8))
            << image(i);
    }

    // An image whose name a file had before the run is not taken away,
    // as on a failed write: the signal comes while it is written again.
    for (int i = 1; i <= page; ++i) ::unlink(image(i).c_str());
    ASSERT_TRUE(kep_test::write_file(image(2), "old"));
    kep_test::LiveRun again(request);
    ASSERT_TRUE(again.started()) << again.start_error();
    struct stat st {};
    for (int tries = 0; tries < 20000 && (::stat(image(2).c_str(), &st) != 0 || st.st_size != 0); ++tries)
        ::usleep(200);
    ASSERT_EQ(st.st_size, 0) << "the old image was not met while it was written again";
    ASSERT_EQ(::kill(again.pid(), SIGTERM), 0);
    const RunResult second = again.finish();
    EXPECT_FALSE(second.exited) << second.describe();
    EXPECT_TRUE(kep_test::file_exists(image(2))) << "an image that was there before is taken away";
}

// A signal just after the PDF's or an image's file is made, and before
// kep-pdf has marked it as its own unfinished file, still takes it away:
// strace holds that one openat for two seconds on its way out, and the
// signal comes while it is held.
TEST_F(PdfProgram, AnEndingSignalJustAfterAFileIsMadeTakesItAway) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "not installed: strace";
    ASSERT_TRUE(kep_test::write_file(dir_ / "in.prn", example_stream()));
    const struct {
        const char* held;  // the file whose making is held
        std::vector<std::string> args;
    } rows[] = {
        {"out.pdf", {"-o", "out.pdf", "in.prn"}},
        {"p-0001.png", {"-o", "out.pdf", "--png=p", "in.prn"}},
    };
    const std::string script =
        "held=$1; shift\n"
        "/usr/bin/strace -o /dev/null -P \"$held\" -e trace=openat -e inject=openat:delay_exit=2000000 \"$@\" &\n"
        "tracer=$!\n"
        "i=0; while [ ! -e \"$held\" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
        "[ -e \"$held\" ] || { kill $tracer; exit 77; }\n"
        "kill -TERM $(cat /proc/$tracer/task/$tracer/children)\n"
        "wait $tracer\n";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.held);
        const std::string work = dir_ / "held";
        ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
        ASSERT_TRUE(kep_test::write_file(work + "/in.prn", example_stream()));
        RunRequest request;
        request.program = "/bin/sh";
        request.cwd = work;
        request.args = {"-c", script, "sh", row.held, KEP_PDF_BINARY};
        request.args.insert(request.args.end(), row.args.begin(), row.args.end());
        const RunResult r = kep_test::run(request);
        ASSERT_TRUE(r.exited) << r.describe();
        if (r.status == 77) GTEST_SKIP() << "strace could not hold the file's making here";
        EXPECT_EQ(r.status, 128 + SIGTERM) << r.describe();
        EXPECT_FALSE(kep_test::file_exists(work + "/" + row.held)) << "left behind";
        ::unlink((work + "/in.prn").c_str());
        ::unlink((work + "/out.pdf").c_str());
        ASSERT_EQ(::rmdir(work.c_str()), 0) << "something else was left";
    }
}

// A page image and the PDF that meet through a symbolic link to a file
// not made yet, either way round: refused before anything is written.
TEST_F(PdfProgram, AnImageAndThePdfMeetingThroughALinkAreRefused) {
    struct Case {
        const char* link;
        const char* target;
        std::vector<std::string> args;
        const char* image;  // the one named in the message
    };
    const Case cases[] = {
        {"link.pdf", "p-0002.png", {"-o", "link.pdf", "--png=p"}, "p-0002.png"},
        {"q-0001.png", "out.pdf", {"-o", "out.pdf", "--png=q"}, "q-0001.png"},
    };
    ASSERT_TRUE(kep_test::write_file(dir_ / "in.prn", "one\fand two\f"));
    for (const Case& c : cases) {
        ASSERT_EQ(::symlink(c.target, (dir_ / c.link).c_str()), 0) << c.link;
        RunRequest request;
        request.program = KEP_PDF_BINARY;
        request.argv0 = "kep-pdf";
        request.args = c.args;
        request.args.push_back("in.prn");
        request.cwd = dir_.path();
        const RunResult r = kep_test::run(request);
        ASSERT_TRUE(r.exited) << c.link << " " << r.describe();
        EXPECT_EQ(r.status, 1) << c.link;
        EXPECT_EQ(r.err, std::string("kep-pdf: the image ") + c.image + " is the output\n") << c.link;
        EXPECT_FALSE(kep_test::file_exists(dir_ / c.target)) << c.link;
    }
}

// A closed standard output is no input: the input takes its descriptor,
// which then can't be written.
TEST_F(PdfProgram, AClosedStandardOutputIsAFailedWrite) {
    ASSERT_TRUE(kep_test::write_file(dir_ / "in.prn", "text\r\n"));
    const RunResult r = kep_pdf({dir_ / "in.prn"}, Input::null(), Output::none());
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kep-pdf: can't write standard output: Bad file descriptor\n");
    std::string bytes;
    EXPECT_TRUE(kep_test::read_file(dir_ / "in.prn", &bytes) && bytes == "text\r\n");
}

// Standard output opened on the input, to write over it or to add to it:
// refused before anything is written.
TEST_F(PdfProgram, StandardOutputThatIsTheInputIsRefused) {
    for (const char* redirection : {"1<>", ">>"}) {
        ASSERT_TRUE(kep_test::write_file(dir_ / "in.prn", "text\r\n"));
        RunRequest request;
        request.program = "/bin/sh";
        request.args = {"-c", std::string("exec \"$0\" \"$1\" ") + redirection + "\"$1\"", KEP_PDF_BINARY,
                        dir_ / "in.prn"};
        const RunResult r = kep_test::run(request);
        ASSERT_TRUE(r.exited) << redirection << " " << r.describe();
        EXPECT_EQ(r.status, 1) << redirection;
        EXPECT_EQ(r.err, "kep-pdf: standard output is the input\n") << redirection;
        std::string bytes;
        EXPECT_TRUE(kep_test::read_file(dir_ / "in.prn", &bytes) && bytes == "text\r\n") << redirection;
    }
}

// A standard input set not to block has nothing to read until the stream
// comes: that is no end of it, and no failed read.
TEST_F(PdfProgram, StandardInputSetNotToBlockIsReadToItsEnd) {
    const RunResult late = kep_pdf({"-o", dir_ / "late.pdf"}, Input::from_bytes_late(example_stream(), 0.3));
    ASSERT_TRUE(late.exited && late.status == 0) << late.describe() << late.err;
    EXPECT_EQ(late.err, "");
    EXPECT_EQ(clean_pages(dir_ / "late.pdf"), 11);
}

// A file name is any bytes, and it titles the PDF: as UTF-8 where it is,
// every other byte as its Latin-1 character (a title that is no UTF-8 made
// the whole PDF fail).
TEST_F(PdfProgram, AnyFileNameTitlesThePdf) {
    const std::string stream = example_stream();
    const struct {
        const char* why;
        std::string name;
        std::string title;
    } names[] = {
        {"Latin-1", "caf\xe9.prn", "caf\xc3\xa9.prn"},
        {"UTF-8", "caf\xc3\xa9.prn", "caf\xc3\xa9.prn"},
        {"a byte that begins nothing, a sequence cut short", "x\xff\xc3.prn", "x\xc3\xbf\xc3\x83.prn"},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.why);
        ASSERT_TRUE(kep_test::write_file(dir_ / n.name, stream));
        const RunResult r = kep_pdf({"-o", dir_ / "out.pdf", dir_ / n.name});
        ASSERT_TRUE(r.exited && r.status == 0) << r.describe() << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(clean_pages(dir_ / "out.pdf"), 11);
        RunRequest info;
        info.program = "/bin/sh";
        info.args = {"-c", "pdfinfo \"$0\" | sed -n 's/^Title: *//p'", dir_ / "out.pdf"};
        const RunResult title = kep_test::run(info);
        EXPECT_EQ(title.out, dir_ / n.title + "\n");
    }
}

// An empty input gives one blank page and its image; named as that image
// it is refused, and kept.
TEST_F(PdfProgram, AnEmptyInputGivesOneBlankPageAndImage) {
    ASSERT_TRUE(kep_test::write_file(dir_ / "p-0001.png", ""));
    const RunResult r = kep_pdf({"-o", dir_ / "out.pdf", "--png=" + dir_ / "p", dir_ / "p-0001.png"});
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kep-pdf: the image " + dir_ / "p-0001.png" + " is the input\n");
    std::string bytes;
    EXPECT_TRUE(kep_test::read_file(dir_ / "p-0001.png", &bytes) && bytes.empty());

    const RunResult made = kep_pdf({"-o", dir_ / "out.pdf", "--png=" + dir_ / "q", dir_ / "p-0001.png"});
    ASSERT_TRUE(made.exited && made.status == 0) << made.describe() << made.err;
    EXPECT_EQ(clean_pages(dir_ / "out.pdf"), 1);
    EXPECT_TRUE(kep_test::file_exists(dir_ / "q-0001.png"));
    EXPECT_FALSE(kep_test::file_exists(dir_ / "q-0002.png"));
}

// After "--" an argument that begins with "-" is the input file.
TEST_F(PdfProgram, AfterTheEndOfTheOptionsADashNameIsTheInput) {
    ASSERT_TRUE(kep_test::write_file(dir_ / "-in", "dashed\r\n"));
    RunRequest request;
    request.program = KEP_PDF_BINARY;
    request.argv0 = "kep-pdf";
    request.cwd = dir_.path();
    request.args = {"-o", "out.pdf", "--", "-in"};
    const RunResult r = kep_test::run(request);
    ASSERT_TRUE(r.exited && r.status == 0) << r.describe() << r.err;
    ASSERT_EQ(clean_pages(dir_ / "out.pdf"), 1);
    EXPECT_EQ(pdf_test::words_of(pdf_test::page_texts(dir_ / "out.pdf")[0]), std::vector<std::string>{"dashed"});
}

// What the pages show, as ink: an underline spans its cells, blanks too;
// at the printer's size a line that runs past the paper is cut at the
// printer's page, a quarter inch from the paper's right edge.
TEST_F(PdfProgram, InkOfUnderlinesAndOfTheCutLine) {
    const struct {
        const char* name;
        std::string stream;
        std::vector<std::string> switches;
        int first, last_min, last_max;  // points
    } rows[] = {
        // Five cells of 72/16.67 points from 18: to 39.6.
        {"underlined_blanks", "\x1b&d2Dab   \x1b&d@\r\n", {}, 18, 38, 39},
        // The cut at 594 points: ink up to it, wherever the font's last
        // glyph before it ends, and none past it.
        {"cut_at_the_printers_page", std::string(200, 'x') + "\r\n", {"--actual-size"}, 18, 560, 593},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(kep_test::write_file(dir_ / "in.prn", row.stream));
        std::vector<std::string> args = row.switches;
        args.insert(args.end(), {"-o", dir_ / "out.pdf", dir_ / "in.prn"});
        const RunResult r = kep_pdf(args);
        ASSERT_TRUE(r.exited && r.status == 0) << r.describe() << r.err;
        const std::pair<int, int> ink = pdf_test::inked_columns(dir_ / "out.pdf");
        EXPECT_EQ(ink.first, row.first) << row.name;
        EXPECT_GE(ink.second, row.last_min) << row.name;
        EXPECT_LE(ink.second, row.last_max) << row.name;
    }
}

// The width and height of a PNG file, from its header; 0 when it is none.
std::pair<uint32_t, uint32_t> png_size(const std::string& path) {
    std::string bytes;
    if (!kep_test::read_file(path, &bytes) || bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return {0, 0};
    auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
               (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
    };
    return {be32(16), be32(20)};
}

TEST_F(PdfProgram, PageImagesForEveryPage) {
    ASSERT_TRUE(kep_test::write_file(dir_ / "in.prn", example_stream()));
    struct Sizes {
        std::vector<std::string> switches;
        uint32_t width, height;
    };
    for (const Sizes& s : {Sizes{{}, 850, 1100}, Sizes{{"--dpi=36"}, 306, 396}, Sizes{{"--dpi=50"}, 425, 550},
                           Sizes{{"--paper=a4"}, 827, 1170}}) {
        TempDir images;
        std::vector<std::string> args = s.switches;
        args.insert(args.end(), {"-o", dir_ / "out.pdf", "--png=" + (images / "page"), dir_ / "in.prn"});
        const RunResult r = kep_pdf(args);
        ASSERT_TRUE(r.exited && r.status == 0) << r.describe() << r.err;
        EXPECT_EQ(clean_pages(dir_ / "out.pdf"), 11);
        const std::vector<std::string> names = kep_test::list_dir(images.path());
        ASSERT_EQ(names.size(), 11u);
        EXPECT_EQ(names.front(), "page-0001.png");
        EXPECT_EQ(names.back(), "page-0011.png");
        for (const std::string& name : names) {
            EXPECT_EQ(png_size(images / name), std::make_pair(s.width, s.height)) << name;
        }
    }
}

TEST_F(PdfProgram, PaperSizes) {
    ASSERT_TRUE(kep_test::write_file(dir_ / "in.prn", example_stream()));
    for (const auto& paper : {std::make_pair("--paper=letter", 612.0), std::make_pair("--paper=a4", 595.28)}) {
        const RunResult r = kep_pdf({paper.first, "-o", dir_ / "out.pdf", dir_ / "in.prn"});
        ASSERT_TRUE(r.exited && r.status == 0) << r.describe() << r.err;
        EXPECT_EQ(clean_pages(dir_ / "out.pdf"), 11);
        const pdf_test::PdfFacts facts = pdf_test::read_pdf(dir_ / "out.pdf");
        EXPECT_NEAR(facts.width, paper.second, 0.01) << paper.first;
        EXPECT_NEAR(facts.height, paper.first == std::string("--paper=a4") ? 841.89 : 792.0, 0.01) << paper.first;
    }
}

// A 132-column line behind the 10-column margin runs past Letter paper: the
// pages are scaled down so that it fits, unless --actual-size.
TEST_F(PdfProgram, WideLinesScaleThePagesDownEvenly) {
    const std::string line = "\x1b(s16.67h0B\x1b&a10L\r\nfirst" + std::string(122, '-') + "last\r\n";
    ASSERT_TRUE(kep_test::write_file(dir_ / "in.prn", line + "\x1b&l0Hsecond\r\n"));
    struct Placed {
        const char* how;
        double scale;
    };
    const double fit = 8.5 / (142 / 16.67 + 0.5);
    for (const Placed& p : {Placed{"", fit}, Placed{"--actual-size", 1.0}}) {
        std::vector<std::string> args = {"-o", dir_ / "out.pdf", dir_ / "in.prn"};
        if (*p.how != '\0') args.push_back(p.how);
        const RunResult r = kep_pdf(args);
        ASSERT_TRUE(r.exited && r.status == 0) << r.describe() << r.err;
        EXPECT_EQ(clean_pages(dir_ / "out.pdf"), 2);
        for (const pdf_test::Word& w : pdf_test::page_words(dir_ / "out.pdf")) {
            // Both pages alike: the text starts a quarter inch and 10 cells in.
            if (w.text.compare(0, 5, "first") == 0 || w.text == "second") {
                EXPECT_NEAR(w.x0, 72 * (0.25 + 10 / 16.67) * p.scale, 0.5) << p.how << " " << w.text;
            }
            if (w.text.size() > 4 && w.text.compare(w.text.size() - 4, 4, "last") == 0 && p.scale < 1) {
                EXPECT_LT(w.x1, 612) << "cut at the right edge";
            }
        }
    }
}

// A page of more characters than a page holds (here lines of almost 1024
// inches in the smallest print) keeps what fits, and standard error says
// how much was left out; the PDF is still made.
TEST_F(PdfProgram, APageOfTooManyCharactersSaysSo) {
    const struct {
        size_t line;        // characters in each of four lines
        const char* after;  // then
        const char* left_out;
    } rows[] = {{589000, "", "258848 more were"}, {524288, "y", "1 more was"}};  // 4 x 524288 is what a page holds
    for (const auto& row : rows) {
        std::string stream = "\x1b(s576H";
        for (int i = 0; i < 4; ++i) stream += std::string(row.line, 'x') + "\r\n";
        ASSERT_TRUE(kep_test::write_file(dir_ / "in.prn", stream + row.after));
        const RunResult r = kep_pdf({"-o", dir_ / "out.pdf", dir_ / "in.prn"});
        EXPECT_TRUE(r.exited && r.status == 0) << r.describe();
        EXPECT_EQ(r.err, std::string("kep-pdf: a page holds at most 2097152 characters; ") + row.left_out +
                             " left out\n");
        EXPECT_EQ(clean_pages(dir_ / "out.pdf"), 1);
    }
}

// Reads what a terminal's other end has received.
std::string drain(int master) {
    std::string got;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    return got;
}

struct Terminal {
    int master = -1, slave = -1;
    std::string path;
    Terminal() {
        struct termios raw {};
        ::cfmakeraw(&raw);
        char name[256];
        if (::openpty(&master, &slave, name, &raw, nullptr) == 0) path = name;
    }
    ~Terminal() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
};

TEST_F(PdfProgram, ProgressOnATerminalForLongInputs) {
    std::string pages;
    for (int i = 0; i < 100; ++i) pages += "page " + std::to_string(i) + "\f";  // 100: the fewest that show it
    ASSERT_TRUE(kep_test::write_file(dir_ / "long.prn", pages));
    ASSERT_TRUE(kep_test::write_file(dir_ / "short.prn", pages.substr(0, pages.find("page 99"))));
    Terminal terminal;
    ASSERT_FALSE(terminal.path.empty());

    const RunResult r = kep_pdf({"-o", dir_ / "out.pdf", dir_ / "long.prn"}, Input::null(), Output::capture(),
                                Output::to_file(terminal.path));
    ASSERT_TRUE(r.exited && r.status == 0) << r.describe();
    EXPECT_EQ(clean_pages(dir_ / "out.pdf"), 100);
    const std::string shown = drain(terminal.master);
    EXPECT_NE(shown.find("\rkep-pdf: page 10 of 100"), std::string::npos) << kep_test::visible(shown);
    EXPECT_EQ(shown.substr(shown.size() - 26), "\rkep-pdf: page 100 of 100\n") << kep_test::visible(shown);

    const RunResult short_run = kep_pdf({"-o", dir_ / "out.pdf", dir_ / "short.prn"}, Input::null(),
                                        Output::capture(), Output::to_file(terminal.path));
    ASSERT_TRUE(short_run.exited && short_run.status == 0) << short_run.describe();
    EXPECT_EQ(drain(terminal.master), "");

    const RunResult to_terminal =
        kep_pdf({dir_ / "short.prn"}, Input::null(), Output::to_file(terminal.path), Output::capture());
    EXPECT_TRUE(to_terminal.exited && to_terminal.status == 1) << to_terminal.describe();
    EXPECT_EQ(to_terminal.err, "kep-pdf: standard output is a terminal; name a file with -o\n");
    EXPECT_EQ(drain(terminal.master), "");

    // A failure while the progress line stands: its message on a line of
    // its own.  The example twelve times over is 132 pages and 165 KB of
    // PDF, written as the pages are drawn.
    if (access("/usr/bin/prlimit", X_OK) != 0) return;
    std::string twelve;
    const std::string one = example_stream();
    for (int i = 0; i < 12; ++i) twelve += one;
    ASSERT_TRUE(kep_test::write_file(dir_ / "twelve.prn", twelve));
    RunRequest limited;
    limited.program = "/usr/bin/prlimit";
    limited.args = {"--fsize=60000", KEP_PDF_BINARY, "-o", dir_ / "out.pdf", dir_ / "twelve.prn"};
    limited.err = Output::to_file(terminal.path);
    const RunResult cut = kep_test::run(limited);
    EXPECT_TRUE(cut.exited && cut.status == 1) << cut.describe();
    const std::string failed = drain(terminal.master);
    const std::string message = "kep-pdf: can't write " + dir_ / "out.pdf" + ": File too large\n";
    ASSERT_GT(failed.size(), message.size()) << kep_test::visible(failed);
    EXPECT_EQ(failed.substr(failed.size() - message.size() - 1), "\n" + message) << kep_test::visible(failed);
    EXPECT_NE(failed.find("\rkep-pdf: page 10 of 132"), std::string::npos) << kep_test::visible(failed);
}

TEST_F(PdfProgram, NoMonospacedFont) {
    ASSERT_TRUE(kep_test::write_file(dir_ / "fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n"));
    ASSERT_TRUE(kep_test::write_file(dir_ / "in.prn", "text\r\n"));
    RunRequest request;
    request.program = KEP_PDF_BINARY;
    request.args = {"-o", dir_ / "out.pdf", dir_ / "in.prn"};
    request.env["FONTCONFIG_FILE"] = dir_ / "fonts.conf";
    request.env["XDG_CACHE_HOME"] = dir_.path();
    const RunResult r = kep_test::run(request);
    EXPECT_TRUE(r.exited && r.status == 1) << r.describe();
    EXPECT_EQ(r.err, "kep-pdf: no monospaced font: install fonts-urw-base35 (Nimbus Mono PS) or fonts-dejavu-core\n");
}

// A character that the listing's font lacks is drawn from a font that
// draws it, in its cell, narrowed to the cell where its glyph is wider; one
// that no font has leaves its cell blank, and what follows keeps its
// column.  The fonts are a directory of the test's own: Nimbus Mono PS,
// which lacks "\u2713" and "\u2605", with DejaVu Sans Mono, or with the
// proportional DejaVu Sans, whose glyphs of them are wider than a cell;
// none has "\u4e2d".  In the third case a font ranked before DejaVu Sans
// maps "\u2713" and "\u2605" to glyphs that draw nothing, and draws a box
// for the em space: they still come from DejaVu Sans, and the space stays
// blank.  In the last two, the only font that draws them has no character
// that the font ranked before it (the one of empty glyphs, or a colour
// font) lacks: it must still be asked.
TEST_F(PdfProgram, ACharacterTheFontLacksComesFromAFontThatDrawsIt) {
    const std::string urw = "/usr/share/fonts/opentype/urw-base35/";
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu/";
    const std::string own = std::string(KEP_SOURCE_DIR) + "/tests/render/fonts/";
    const std::string marks = own + "kep-test-marks.ttf";
    struct Fonts {
        const char* name;
        std::vector<std::string> files;
        const char* ranked;                // the families fontconfig ranks first for "monospace", if any
        std::vector<std::string> embedded;  // the fonts the PDF holds
    };
    const std::vector<std::string> nimbus = {urw + "NimbusMonoPS-Regular.otf", urw + "NimbusMonoPS-Bold.otf"};
    auto with = [&nimbus](std::vector<std::string> more) {
        more.insert(more.begin(), nimbus.begin(), nimbus.end());
        return more;
    };
    const Fonts sets[] = {
        {"monospaced", with({dejavu + "DejaVuSansMono.ttf", dejavu + "DejaVuSansMono-Bold.ttf"}), "",
         {"DejaVuSansMono", "DejaVuSansMono-Bold", "NimbusMonoPS-Bold", "NimbusMonoPS-Regular"}},
        {"proportional", with({dejavu + "DejaVuSans.ttf", dejavu + "DejaVuSans-Bold.ttf"}), "",
         {"DejaVuSans", "DejaVuSans-Bold", "NimbusMonoPS-Bold", "NimbusMonoPS-Regular"}},
        {"an empty glyph first", with({marks, dejavu + "DejaVuSans.ttf", dejavu + "DejaVuSans-Bold.ttf"}),
         "<family>Kep Test Marks</family><family>DejaVu Sans</family>",
         {"DejaVuSans", "DejaVuSans-Bold", "NimbusMonoPS-Bold", "NimbusMonoPS-Regular"}},
        {"a font that adds no character", with({marks, own + "kep-test-check.ttf"}),
         "<family>Kep Test Marks</family><family>Kep Test Check</family>",
         {"KepTestCheck", "NimbusMonoPS-Bold", "NimbusMonoPS-Regular"}},
        {"a colour font first", with({own + "kep-test-colour.ttf", own + "kep-test-check.ttf"}),
         "<family>Kep Test Colour</family><family>Kep Test Check</family>",
         {"KepTestCheck", "NimbusMonoPS-Bold", "NimbusMonoPS-Regular"}},
    };
    // Cells 0 to 8 of four rows; the third in bold, the fourth with an em
    // space in cell 1.
    ASSERT_TRUE(kep_test::write_file(dir_ / "in.prn",
                                     "0 \xe2\x9c\x93 2 \xe4\xb8\xad 4\r\n"
                                     "0 1 2 3 4\r\n"
                                     "\x1b(s3B0 \xe2\x98\x85 2\x1b(s0B\r\n"
                                     "0\xe2\x80\x83 2\r\n"));
    for (const Fonts& set : sets) {
        SCOPED_TRACE(set.name);
        const std::string fonts = dir_ / set.name;
        ASSERT_EQ(::mkdir(fonts.c_str(), 0700), 0);
        for (const std::string& file : set.files) {
            if (::access(file.c_str(), R_OK) != 0) GTEST_SKIP() << "not installed: " << file;
            ASSERT_EQ(::symlink(file.c_str(), (fonts + file.substr(file.rfind('/'))).c_str()), 0);
        }
        std::string ranked;
        if (*set.ranked != '\0')
            ranked = std::string("<alias binding=\"strong\"><family>monospace</family><prefer>") + set.ranked +
                     "</prefer></alias>";
        const std::string conf = fonts + ".conf";
        ASSERT_TRUE(kep_test::write_file(conf, "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + fonts +
                                                   "</dir><cachedir>" + fonts + "</cachedir>" + ranked +
                                                   "</fontconfig>\n"));
        RunRequest request;
        request.program = KEP_PDF_BINARY;
        request.args = {"-o", dir_ / "out.pdf", dir_ / "in.prn"};
        request.env["FONTCONFIG_FILE"] = conf;
        const RunResult r = kep_test::run(request);
        ASSERT_TRUE(r.exited && r.status == 0) << r.describe() << r.err;
        EXPECT_EQ(clean_pages(dir_ / "out.pdf"), 1);
        EXPECT_EQ(pdf_test::embedded_fonts(dir_ / "out.pdf"), set.embedded);

        std::vector<std::vector<pdf_test::Word>> rows;
        for (const pdf_test::Word& w : pdf_test::page_words(dir_ / "out.pdf")) {
            // Rows are 12 points apart; the tops of one row's fonts differ a little.
            if (rows.empty() || std::fabs(w.top - rows.back().front().top) > 6) rows.emplace_back();
            rows.back().push_back(w);
        }
        ASSERT_EQ(rows.size(), 4u);
        std::vector<std::string> texts[4];
        for (int i = 0; i < 4; ++i)
            for (const pdf_test::Word& w : rows[i]) texts[i].push_back(w.text);
        EXPECT_EQ(texts[0], (std::vector<std::string>{"0", "\u2713", "2", "4"}));
        EXPECT_EQ(texts[1], (std::vector<std::string>{"0", "1", "2", "3", "4"}));
        EXPECT_EQ(texts[2], (std::vector<std::string>{"0", "\u2605", "2"}));
        EXPECT_EQ(texts[3], (std::vector<std::string>{"0", "2"}));
        if (texts[0].size() != 4 || texts[1].size() != 5 || texts[2].size() != 3) continue;
        // The cell of "1" holds each of them, and "4" stays in its column.
        const pdf_test::Word& cell = rows[1][1];
        for (const pdf_test::Word& w : {rows[0][1], rows[2][1]}) {
            EXPECT_NEAR(w.x0, cell.x0, 0.2) << w.text;
            EXPECT_NEAR(w.x1, cell.x1, 0.2) << w.text;
        }
        EXPECT_NEAR(rows[0][3].x0, rows[1][4].x0, 0.2);
    }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Under a limit of address space that the example's PDF keeps within, a
// stream of a million pages can't be held: a message and status 1, not an
// abort.
TEST_F(PdfProgram, MemoryThatCantBeHadEndsWithAMessage) {
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/prlimit";
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
    ASSERT_TRUE(kep_test::write_file(dir_ / "example.prn", example_stream()));
    std::string pages;
    for (int i = 0; i < 1000000; ++i) pages += "x\r\f";
    ASSERT_TRUE(kep_test::write_file(dir_ / "pages.prn", pages));
    auto limited = [&](const std::string& input) {
        RunRequest request;
        request.program = "/usr/bin/prlimit";
        request.args = {"--as=" + std::to_string(100 << 20), KEP_PDF_BINARY, "-o", dir_ / "out.pdf", input};
        return kep_test::run(request);
    };

    const RunResult example = limited(dir_ / "example.prn");
    ASSERT_TRUE(example.exited && example.status == 0) << example.describe() << example.err;
    EXPECT_EQ(clean_pages(dir_ / "out.pdf"), 11);

    const RunResult r = limited(dir_ / "pages.prn");
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kep-pdf: out of memory\n");
}

// Memory that runs out while the PDF is being written: the message, status
// 1, and no PDF left half written.  A library preloaded into the run makes
// every request for memory fail from the moment the PDF is opened.
TEST_F(PdfProgram, MemoryThatRunsOutWhileWritingLeavesNoPdf) {
#ifndef KEP_MEMORY_SHIM
    GTEST_SKIP() << "no memory shim in a build with the sanitizers";
#else
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's run-time library must come first";
    ASSERT_TRUE(kep_test::write_file(dir_ / "in.prn", example_stream()));
    RunRequest request;
    request.program = KEP_PDF_BINARY;
    request.args = {"-o", dir_ / "out.pdf", dir_ / "in.prn"};
    // By its bare name, found in the library path: ld.so splits a path
    // with a blank (a build directory with one) into two.
    const std::string shim = KEP_MEMORY_SHIM;
    request.env["LD_PRELOAD"] = shim.substr(shim.rfind('/') + 1);
    request.env["LD_LIBRARY_PATH"] = shim.substr(0, shim.rfind('/'));
    request.env["KEP_TEST_NO_MEMORY_AFTER"] = dir_ / "out.pdf";
    const RunResult r = kep_test::run(request);
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kep-pdf: out of memory\n");
    EXPECT_FALSE(kep_test::file_exists(dir_ / "out.pdf"));
#endif
}

// Any bytes give a clean PDF of what could be read, status 0, nothing on
// standard error.
TEST_F(PdfProgram, AnyBytesGiveACleanPdf) {
    struct Case {
        std::string name, bytes;
        std::string err = "";  // what standard error says
    };
    std::vector<Case> inputs = {{"empty", ""}, {"one blank", " "}};
    std::string all_bytes;
    for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
    inputs.push_back({"every byte", all_bytes + all_bytes});
    uint32_t state = 12345;
    std::string junk;
    for (int i = 0; i < 300000; ++i) {
        state = state * 1103515245u + 12345u;
        junk += static_cast<char>(state >> 24);
    }
    inputs.push_back({"junk", junk});
    // 17,070 characters at 16.67 to the inch reach 1024 inches.
    inputs.push_back({"a huge line", std::string(1 << 20, 'x'),
                      "kep-pdf: a line reaches at most 1024 inches; 1031506 characters past it were left out\n"});
    inputs.push_back({"a line one past its end", std::string(17071, 'x'),
                      "kep-pdf: a line reaches at most 1024 inches; 1 character past it was left out\n"});
    const std::string stream = example_stream({"-n", "-x", "-d"});
    for (size_t cut = 0; cut < stream.size(); cut += stream.size() / 7 + 1)
        inputs.push_back({"cut at " + std::to_string(cut), stream.substr(0, cut)});
    std::string mutated = stream;
    for (size_t at = 0; at < mutated.size(); at += 97) mutated[at] = static_cast<char>(mutated[at] ^ 0x5A);
    inputs.push_back({"mutated", mutated});

    for (const Case& input : inputs) {
        ASSERT_TRUE(kep_test::write_file(dir_ / "in.prn", input.bytes));
        const RunResult r = kep_pdf({"-o", dir_ / "out.pdf", dir_ / "in.prn"});
        ASSERT_TRUE(r.exited) << input.name << ": " << r.describe();
        EXPECT_EQ(r.status, 0) << input.name;
        EXPECT_EQ(r.err, input.err) << input.name;
        EXPECT_GE(clean_pages(dir_ / "out.pdf"), 1) << input.name;
    }
}

}  // namespace
