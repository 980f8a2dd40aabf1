#pragma once
// What the window lends the HTTP client (transfer/http_client.h) while a transfer waits: its
// input kept away, the progress box of a download, and the messages about a server's
// certificate that is not trusted.

#include "transfer/http_client.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QProgressDialog;
class QTimer;
class QWidget;

namespace korvex {

// While it lives, clicks, keys and close requests from the window system are dropped, and the
// mouse shows the wait cursor: the window takes no input while a transfer runs. Only `open` (a
// progress box with its cancel button), when it is set, takes input.
class TInputBlocker : public QObject {
public:
    explicit TInputBlocker(QWidget* open = nullptr);
    ~TInputBlocker() override;
    void SetOpen(QWidget* open) { m_open = open; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_open;
};

// The progress box of a download (object name downloadProgress) over `window`: it shows up when
// a request takes more than a moment, tells what has arrived, and its button cancels the
// download. While it lives, the window takes no other input.
class TDownloadProgressBox : public THttpClient::Progress {
public:
    explicit TDownloadProgressBox(QWidget* window);
    ~TDownloadProgressBox() override;
    void Begin(std::function<void()> cancel) override;
    void Advance(qint64 received, qint64 total) override;
    void End() override;

private:
    std::unique_ptr<QProgressDialog> m_box;
    std::unique_ptr<QTimer> m_showLater;
    std::unique_ptr<TInputBlocker> m_blocker;
    std::function<void()> m_cancel;
};

// The box of a post (object name postProgress) over `window`: it shows up when the post takes more
// than a moment and says that the results are on their way; it has no button, as a post that was
// sent cannot be called back. While it lives, the window takes no input.
class TPostProgressBox {
public:
    explicit TPostProgressBox(QWidget* window);
    ~TPostProgressBox();
    TPostProgressBox(const TPostProgressBox&) = delete;
    TPostProgressBox& operator=(const TPostProgressBox&) = delete;

private:
    std::unique_ptr<QProgressDialog> m_box;
    std::unique_ptr<QTimer> m_showLater;
    TInputBlocker m_blocker;
};

// The lines that tell why a server's certificate was not trusted and what to do: the server,
// the reasons, and where the school's certificate authority goes. Lines separated by "\r".
QString UntrustedCertificateLines(const transfer::CertificateProblem& problem);

}  // namespace korvex
