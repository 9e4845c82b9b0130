#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

// A prepared document held in an anonymous, sealed memory file: it never reaches a folder, so
// neither a crash nor a lost clean-up can leave the plain document behind. The viewer opens it by
// its "/proc/self/fd/N" path, which stays valid while this object keeps the descriptor open.
class PdfMemoryFile
{
public:
    // Writes every byte, owner read and write only, then seals the file against any change of its
    // contents or size. Null when the file cannot be created, written or sealed.
    [[nodiscard]] static std::unique_ptr<PdfMemoryFile> create(const QByteArray &data);

    ~PdfMemoryFile();
    PdfMemoryFile(const PdfMemoryFile &) = delete;
    PdfMemoryFile &operator=(const PdfMemoryFile &) = delete;

    [[nodiscard]] int descriptor() const { return m_descriptor; }
    // "/proc/self/fd/N"; empty once closed.
    [[nodiscard]] QString path() const;
    // Closes the descriptor once. Linux frees the number even when close reports a failure, so the
    // close is never repeated: a second one could close a file that reused the number.
    [[nodiscard]] bool close();

private:
    explicit PdfMemoryFile(int descriptor)
        : m_descriptor(descriptor)
    {
    }

    int m_descriptor = -1;
};
