#include "pdf/PdfMemoryFile.h"

#include "app/DescriptorWriter.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

std::unique_ptr<PdfMemoryFile> PdfMemoryFile::create(const QByteArray &data)
{
    const int descriptor = ::memfd_create("quorin-pdf", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (descriptor < 0)
        return nullptr;
    std::unique_ptr<PdfMemoryFile> file(new PdfMemoryFile(descriptor));
    if (::fchmod(descriptor, S_IRUSR | S_IWUSR) != 0)
        return nullptr;
    if (quorin::DescriptorWriter::writeAll(descriptor, data) != 0)
        return nullptr;
    if (::fcntl(descriptor, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
        return nullptr;
    return file;
}

PdfMemoryFile::~PdfMemoryFile()
{
    (void)close();
}

QString PdfMemoryFile::path() const
{
    if (m_descriptor < 0)
        return QString();
    return QStringLiteral("/proc/self/fd/%1").arg(m_descriptor);
}

bool PdfMemoryFile::close()
{
    if (m_descriptor < 0)
        return true;
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    return ::close(descriptor) == 0 || errno == EINTR;
}
