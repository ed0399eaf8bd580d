#include "fbbench.h"

#include <ibase.h>

#include <sys/resource.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace qdbench {

double cpuSeconds()
{
    rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
        + static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void check(Firebird::CheckStatusWrapper& st)
{
    if (st.getState() & Firebird::IStatus::STATE_ERRORS) {
        char buf[1024];
        Firebird::fb_get_master_interface()->getUtilInterface()->formatStatus(buf, sizeof buf, &st);
        throw std::runtime_error(buf);
    }
}

void setForcedWrites(const QString& path, bool on)
{
    Firebird::IMaster* master = Firebird::fb_get_master_interface();
    Firebird::CheckStatusWrapper st(master->getStatus());
    Firebird::IXpbBuilder* dpb
        = master->getUtilInterface()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0);
    check(st);
    dpb->insertString(&st, isc_dpb_user_name, "SYSDBA");
    dpb->insertInt(&st, isc_dpb_force_write, on ? 1 : 0);
    check(st);
    Firebird::IProvider* prov = master->getDispatcher();
    const std::string name = path.toStdString();
    Firebird::IAttachment* att
        = prov->attachDatabase(&st, name.c_str(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
    check(st);
    att->detach(&st);
    check(st);
    prov->release();
    dpb->dispose();
    st.dispose();
}

void disableForcedWrites(const QString& path) { setForcedWrites(path, false); }

} // namespace qdbench
