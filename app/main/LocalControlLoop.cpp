#include "app/main/LocalControlLoop.hpp"

#include "app/main/TerminationSignal.hpp"
#include "support/m0/M0LocalControl.hpp"

#include <QApplication>
#include <QLabel>
#include <QMetaObject>
#include <QVBoxLayout>
#include <QWidget>

#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <cerrno>
#include <unistd.h>

namespace tesk::app {

namespace {

// Longer lines are refused by their length alone, so a reader keeps no more of a line than one
// byte past the bound: standard input cannot make it hold more.
constexpr std::size_t keptLineBytes = M0LocalControlSession::maximumLineBytes + 1;

// One line, no terminator. A write error is ignored and nothing is retried.
void writeLine(int output, const std::string& text) {
    std::string line = text + "\n";
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(output, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

// The hand-over from the reader to the session: one waiting line at most (a line that arrives
// while one waits is dropped), and the end of input.
class LineBuffer {
public:
    void offer(std::string line) {
        std::lock_guard lock(mutex_);
        if (!waiting_) {
            waiting_ = std::move(line);
            changed_.notify_all();
        }
    }
    void finish() {
        std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }
    // The next line; absent at the end of input or when stopped.
    std::optional<std::string> next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ || finished_ || stopped_; });
        if (stopped_ || !waiting_) {
            return std::nullopt;
        }
        std::optional<std::string> line = std::move(waiting_);
        waiting_.reset();
        return line;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::string> waiting_;
    bool finished_ = false;
    bool stopped_ = false;
};

// Reads standard input line by line (line feed, or carriage return and line feed, removed; a
// last line without terminator counts) until its end.
void readLines(const std::shared_ptr<LineBuffer>& buffer) {
    std::string line;
    bool overlong = false;
    bool any = false;
    char chunk[4096];
    const auto deliver = [&] {
        if (!overlong && !line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        buffer->offer(std::move(line));
        line.clear();
        overlong = false;
        any = false;
    };
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                deliver();
                continue;
            }
            any = true;
            // One byte beyond the bound is kept, plus a carriage return that may end the line.
            if (line.size() < keptLineBytes + 1) {
                line.push_back(chunk[i]);
            } else {
                overlong = true;
            }
        }
    }
    if (any) {
        deliver();
    }
    buffer->finish();
}

class LocalControlWindow final : public QWidget {
public:
    LocalControlWindow() {
        setWindowTitle(QStringLiteral("Tesk"));
        auto* layout = new QVBoxLayout(this);
        // The diagnostics mode shows its texts verbatim.
        auto* headline = new QLabel(QStringLiteral("Local diagnostic control"), this);
        QFont font = headline->font();
        font.setBold(true);
        headline->setFont(font);
        layout->addWidget(headline);
        layout->addWidget(new QLabel(
            QStringLiteral("Inherited standard input/output only; no network listener or stored authorization."), this));
    }
};

} // namespace

int runLocalControl(int argc, char** argv) {
    const int output = M0LocalControlOutput::take();
    // A client that stops reading must not end the program with SIGPIPE: the write fails and is
    // ignored.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);
    QApplication::setApplicationName("Tesk");
    QApplication::setDesktopFileName("tesk");
    TerminationSignal termination([] { QApplication::quit(); });

    LocalControlWindow window;
    window.show();

    auto card = std::make_shared<const PlatformTokenModule>(PlatformTokenConfiguration{});
    std::shared_ptr<M0LocalControlSession> session;
    try {
        auto preparation = M0LocalControlFactory::makeSession(card);
        session = std::move(preparation.session);
        writeLine(output, preparation.challengeLine);
    } catch (...) {
        writeLine(output, "ERROR bootstrap-failed");
        return 1;
    }

    auto buffer = std::make_shared<LineBuffer>();
    // Blocks in read() for as long as the input stays open; it holds only the buffer.
    std::thread([buffer] { readLines(buffer); }).detach();
    // The session answers one line after the other; a card operation blocks this thread, never
    // the window.
    std::thread worker([buffer, session, output] {
        while (const auto line = buffer->next()) {
            const M0LocalControlReply reply = session->handle(*line);
            writeLine(output, reply.line);
            if (reply.shouldTerminate) {
                break;
            }
        }
        QMetaObject::invokeMethod(qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
    });

    const int status = QApplication::exec();
    termination.shutDownBegins();
    buffer->stop();
    // A quit while the PIN dialog waits closes it, and the card does not sign.
    card->endSigning();
    worker.join();
    window.close();
    termination.shutDownDone();
    return status;
}

} // namespace tesk::app
