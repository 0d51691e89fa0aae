// The library's verifier, run over a file this process does not trust yet. On some
// damaged files the library's pass never returns (it spins, or prints without end), takes
// all the memory it can get, or crashes the process it runs in. Each pass therefore runs
// in a child process of its own, started from this program's image, which stops itself
// at bounds it judges by its own work: its processor time, the bytes it reads, the memory
// it holds and what it prints. A stopped or suspended process, a slow disk or a loaded
// machine move none of them.
#ifndef TVR_WALLET_BDBVERIFY_H
#define TVR_WALLET_BDBVERIFY_H

#include <streams.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <streambuf>
#include <string>

struct VerifierBounds {
    // Processor time a pass may use without reading from the file. A pass over a sound
    // file reads all the time: on files of 130 and 390 MB it never went 6 ms without a
    // read. One that spins over pages it holds reads nothing more.
    std::chrono::milliseconds no_progress{std::chrono::seconds(10)};
    // Processor time of the whole pass: cpu_total plus cpu_per_mebibyte for each MiB of the
    // file. The library's slowest pass over a sound file takes about 0.05 s a MiB.
    std::chrono::milliseconds cpu_total{std::chrono::seconds(60)};
    std::chrono::milliseconds cpu_per_mebibyte{std::chrono::seconds(10)};
    // Memory the library may hold at once, whatever the file's size, with the records of
    // the pass it keeps in memory where the temporary directory refuses them: its checks
    // of sound files of 130 MB to 390 MB held 1.4 MiB at most, and 26 MiB with their
    // records.
    uint64_t memory{uint64_t{256} << 20};
    // What a pass may print (its dump and its messages): output_per_byte for each byte of
    // the file, and 1 MiB. The dumps of a sound file take about 1.3 (plain) and 1.6
    // (aggressive) bytes a byte; more repeats itself.
    uint64_t output_per_byte{16};
};

// The bound that stopped a pass.
enum class VerifierStop : uint32_t {
    NONE = 0,
    NO_PROGRESS = 1, // processor time without reading from the file
    CPU_TIME = 2,    // processor time of the whole pass
    MEMORY = 3,      // memory held
    OUTPUT = 4,      // what it printed
};

enum class PassEnd {
    RETURNED,    // with the library's result
    STOPPED,     // at a bound
    CRASHED,     // it died after it began (the library aborts on some damaged files)
    INTERRUPTED, // the caller was interrupted, and the pass was ended
    NOT_RUN,     // no child ran it: no verdict on the file
    // The library's records of the pass outgrew its buffer pool, and the temporary file
    // it keeps them in could not be made or written: no verdict on the file.
    NO_TEMPORARY_FILE,
};

struct PassOutcome {
    PassEnd end = PassEnd::RETURNED;
    int result = 0;                         // the library's result, when it returned
    VerifierStop stop = VerifierStop::NONE; // the bound that stopped it
    uint64_t limit = 0;                     // that bound: milliseconds or bytes
    std::string not_run;                    // why no child ran it
    std::string temporary_directory;        // where its temporary file could not be written
    int system_error = 0;                   // and why
    uint64_t bytes_read = 0;                // what it read from the file, when it ended by itself
    // What the files of records kept in memory (their directory refused them) still took on
    // disk as they were closed or as the pass ended: nothing, once their bytes have moved.
    uint64_t records_left_on_disk = 0;
};

// How a pass that did not return ended, as the end of a sentence about it: "crashed",
// "was stopped after it used more than 256 MiB of memory", "could not write the temporary
// file it needs in /var/tmp (Read-only file system)".
std::string PassEndText(const PassOutcome& outcome);

// A pass of the library's verifier over a data file in a wallet's directory, with the
// verifier's flags; the library's messages go to errfile (none: nowhere). As inside the
// wallet's environment, the verifier gives up on a file whose first page it cannot check;
// alone, it reads on past such a page.
struct VerifierPass {
    std::string directory;
    std::string file;
    uint32_t flags = 0;
    bool inside_env = true;
    std::FILE* errfile = nullptr;
};

// Runs the pass in a child process; its dump (with DB_SALVAGE) goes into dump when one
// is given. interrupt_fd (when not -1) becomes readable when the caller is interrupted:
// the pass is ended then, with PassEnd::INTERRUPTED. PassEnd::NOT_RUN, with the reason,
// where no child could be started or one ended before it began the pass.
PassOutcome RunVerifierPass(const VerifierPass& pass, SerializeData* dump, const VerifierBounds& bounds,
                            int interrupt_fd = -1);

// Runs the pass in this process, where no child can: without the bounds of a child, but
// with its handling of the library's records (kept in memory, within bounds.memory, where
// their directory refuses them) for the calls the library makes on this thread while the
// pass runs; other threads' calls, and other files, are left to the system. A pass whose
// records pass that bound, or whose caller is interrupted, stops reading the file: its
// reads of it fail, the library goes through the rest of its pages without reading them,
// and the pass ends with PassEnd::NO_TEMPORARY_FILE or PassEnd::INTERRUPTED.
PassOutcome RunVerifierPassHere(const VerifierPass& pass, SerializeData* dump, const VerifierBounds& bounds,
                                int interrupt_fd = -1);

// Collects what the verifier writes in a buffer that is wiped when it is released.
class WipingStringBuf : public std::streambuf
{
public:
    SerializeData m_data;

protected:
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof()) m_data.push_back(static_cast<uint8_t>(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        m_data.insert(m_data.end(), s, s + n);
        return n;
    }
};

#endif // TVR_WALLET_BDBVERIFY_H
