/*
 * Cancelling sets the flag before aborting the request, so whatever abort() sets off already sees
 * isCancelled() as true.
 */
#include "net/PdfTransfer.h"

#include "net/MediaFetch.h"

#include <utility>

PdfTransfer::PdfTransfer(QObject *parent)
    : QObject(parent)
{
}

void PdfTransfer::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    if (quorin::MediaFetch *request = m_request.data())
        request->abort();
}

QByteArray PdfTransfer::takeDocument()
{
    return std::exchange(m_document, QByteArray());
}
