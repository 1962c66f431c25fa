#include "TmpfsMount.h"

#include <QFile>

#include <sys/mount.h>

TmpfsMount::TmpfsMount(const QString &mountPoint, qint64 sizeBytes, Access access)
    : m_path(QFile::encodeName(mountPoint))
{
    const QByteArray options = "size=" + QByteArray::number(sizeBytes) + ",mode=0700";
    unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC;
    if (access == Access::ReadOnly)
        flags |= MS_RDONLY;
    m_mounted = ::mount("tmpfs", m_path.constData(), "tmpfs", flags, options.constData()) == 0;
}

TmpfsMount::~TmpfsMount()
{
    if (m_mounted)
        ::umount2(m_path.constData(), MNT_DETACH);
}

bool TmpfsMount::fill(const QString &filePath) const
{
    QFile filler(filePath);
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(512, '\0');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    return true;
}
