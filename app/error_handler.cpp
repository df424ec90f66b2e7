/*
 * Holds the process-wide hooks that the error path uses and runs handler bodies so that their
 * failures end in an error box. Each hook lives in a function-local static, and each setter
 * replaces it.
 */
#include "error_handler.h"

#include "errors.h"
#include "http_client.h"
#include "message_boxes.h"

#include <exception>
#include <new>

namespace {

std::function<void()>& ProgressCloser()
{
    static std::function<void()> closer;
    return closer;
}

HandlerDeferral& Deferral()
{
    static HandlerDeferral deferral;
    return deferral;
}

std::function<void(const HttpStatusError&)>& CredentialsRefused()
{
    static std::function<void(const HttpStatusError&)> handler;
    return handler;
}

} // namespace

void SetCredentialsRefusedHandler(std::function<void(const HttpStatusError&)> handler)
{
    CredentialsRefused() = std::move(handler);
}

QString ErrorBoxText(const QString& message)
{
    // "Failed" becomes "Failed.", while "Failed!" and "Done." stay as they are, since their last
    // codes are not above that of ".".
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void SetProgressWindowCloser(std::function<void()> closer)
{
    ProgressCloser() = std::move(closer);
}

void ShowDefaultError(const QString& message)
{
    if (ProgressCloser())
        ProgressCloser()();
    MessageBoxes::Show(MessageBoxes::Kind::Error, ErrorBoxText(message));
}

void SetHandlerDeferral(HandlerDeferral deferral)
{
    Deferral() = std::move(deferral);
}

void Guarded(const QObject* owner, std::function<void()> body)
{
    // The deferral gets the body by reference and may keep it; when it declines, or none is set,
    // the body runs now.
    if (Deferral() && Deferral()(owner, body))
        return;
    GuardedNow(body);
}

void GuardedNow(const std::function<void()>& body)
{
    try {
        body();
    } catch (const RequestAbandoned&) {
        // The window that waited for it is closing: nothing to report, and
        // no transfer left to show.
        if (ProgressCloser())
            ProgressCloser()();
    } catch (const HttpStatusError& e) {
        // Only a 401 goes to the sign-in, and only when a handler is set.
        if (e.status() == 401 && CredentialsRefused())
            CredentialsRefused()(e);
        else
            ShowDefaultError(e.message());
    } catch (const TilloraError& e) {
        ShowDefaultError(e.message());
    } catch (const std::bad_alloc&) {
        ShowDefaultError(QStringLiteral("Out of memory"));
    } catch (const std::exception& e) {
        ShowDefaultError(QString::fromUtf8(e.what()));
    }
}
