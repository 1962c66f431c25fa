/*
 * Runs added files as SmallFileUpload objects, with at most m_limit begun and not yet released at
 * any time, and starts the next ones on whichever thread ended one. Shared holds the waiting
 * files, the running count and the gathered News under one mutex. The workers' began and ended
 * callbacks add to News and, only when m_wakeNeeded is set, post one wake to the main thread.
 * delivered() emits newsArrived and starts the single-shot pace timer. takeNext copies Common into
 * each plan, so setCommon affects only files taken after it.
 */
#include "upload/SmallFileQueue.h"

#include "upload/CancellationError.h"

#include <QPointer>
#include <unordered_map>

// What the main thread and the workers share; the uploads hold it until they end.
class SmallFileQueue::Shared : public std::enable_shared_from_this<Shared>
{
public:
    Shared(StorageTransport &transport, int limit) : m_transport(transport), m_limit(limit) {}

    StorageTransport &m_transport;
    const int m_limit;
    std::function<void()> m_wake; // set once, before anything is added

    mutable std::mutex m_mutex;
    std::deque<Item> m_waiting;
    Common m_common;
    int m_running = 0; // begun and holding a place
    bool m_cancelled = false;
    News m_news;
    bool m_wakeNeeded = true; // the main thread is not already on its way to the news
    std::unordered_map<qsizetype, std::weak_ptr<SmallFileUpload>> m_inFlight;

    // Takes the next files that fit; the caller begins them outside the lock.
    std::vector<SmallFileUpload::Plan> takeNext(std::vector<qsizetype> &indexes)
    {
        std::vector<SmallFileUpload::Plan> plans;
        // Each file taken raises m_running at once, under the lock, so two callers never pass the
        // limit together. With limit 4, 3 running and 5 waiting, one file is taken.
        while (!m_cancelled && m_running < m_limit && !m_waiting.empty()) {
            Item item = std::move(m_waiting.front());
            m_waiting.pop_front();
            ++m_running;
            SmallFileUpload::Plan plan;
            plan.fileURL = std::move(item.fileURL);
            plan.galleryId = std::move(item.galleryId);
            plan.workspaceId = std::move(item.workspaceId);
            plan.onConflict = m_common.onConflict;
            plan.credentials = m_common.credentials;
            plan.apiTimeout = m_common.apiTimeout;
            plans.push_back(std::move(plan));
            indexes.push_back(item.index);
        }
        return plans;
    }

    void begin(std::vector<SmallFileUpload::Plan> plans, const std::vector<qsizetype> &indexes)
    {
        for (size_t i = 0; i < plans.size(); ++i) {
            const qsizetype index = indexes[i];
            // Both callbacks hold Shared, so it lives until every upload has dropped them, even
            // after the queue is gone.
            const std::shared_ptr<Shared> self = shared_from_this();
            plans[i].transferBegins = [self, index](qint64 size) { self->began(index, size); };
            auto upload = std::make_shared<SmallFileUpload>(m_transport, std::move(plans[i]),
                                                            [self, index](SmallFileUpload::Outcome outcome) {
                                                                self->ended(index, std::move(outcome));
                                                            });
            // The cancel flag is read under the same lock that registers the upload. A cancel()
            // that came after takeNext but before this emplace could not see the upload, so it is
            // cancelled here. It still begins and then reports its end through ended().
            bool cancelled = false;
            {
                std::lock_guard lock(m_mutex);
                cancelled = m_cancelled;
                m_inFlight.emplace(index, upload);
            }
            if (cancelled)
                upload->cancel();
            upload->begin();
        }
    }

    void beginWhatFits()
    {
        std::vector<qsizetype> indexes;
        std::vector<SmallFileUpload::Plan> plans;
        {
            std::lock_guard lock(m_mutex);
            plans = takeNext(indexes);
        }
        // The lock is released first because begin() takes m_mutex again for each upload.
        begin(std::move(plans), indexes);
    }

    // Workers.
    void began(qsizetype index, qint64 size)
    {
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            m_news.began.push_back({index, size});
            // Only the first event after a quiet interval posts a wake; later ones ride along with
            // that delivery.
            wake = std::exchange(m_wakeNeeded, false);
        }
        if (wake)
            m_wake();
    }

    void ended(qsizetype index, SmallFileUpload::Outcome outcome)
    {
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            m_inFlight.erase(index);
            // A file handed back keeps its place until the main thread has sent it.
            if (outcome.end != SmallFileUpload::Outcome::End::handedBack)
                --m_running;
            m_news.ended.push_back({index, std::move(outcome)});
            wake = std::exchange(m_wakeNeeded, false);
        }
        // Runs after the lock is released, since takeNext needs m_mutex and std::mutex is not
        // recursive. A freed place is refilled on this worker without waiting for the main thread.
        beginWhatFits();
        if (wake)
            m_wake();
    }
};

SmallFileQueue::SmallFileQueue(StorageTransport &transport, int limit, std::chrono::milliseconds interval,
                               QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>(transport, limit))
{
    m_pace.setSingleShot(true);
    m_pace.setInterval(interval);
    // If no news came during a whole interval, the timer stops and the next event wakes the main
    // thread. Otherwise the waiting news is delivered now.
    connect(&m_pace, &QTimer::timeout, this, [this] {
        {
            std::lock_guard lock(m_shared->m_mutex);
            if (m_shared->m_news.began.empty() && m_shared->m_news.ended.empty()) {
                // Quiet for a whole interval: the next news wakes the main thread.
                m_shared->m_wakeNeeded = true;
                return;
            }
        }
        delivered();
    });
    QPointer<SmallFileQueue> self(this);
    StorageTransport *onTransport = &transport;
    // The wake goes through the transport's outbox to the main thread. Shared can outlive the
    // queue, so the QPointer drops a wake that arrives after the queue is gone.
    m_shared->m_wake = [self, onTransport] {
        onTransport->post([self] {
            if (self)
                self->delivered();
        });
    };
}

SmallFileQueue::~SmallFileQueue()
{
    // Waiting files report as cancelled, and uploads in flight are told to stop.
    cancel();
}

void SmallFileQueue::delivered()
{
    // The next news waits for the interval, however soon it comes.
    m_pace.start();
    Q_EMIT newsArrived();
}

void SmallFileQueue::setCommon(Common common)
{
    std::lock_guard lock(m_shared->m_mutex);
    m_shared->m_common = std::move(common);
}

void SmallFileQueue::add(std::vector<Item> items)
{
    {
        std::lock_guard lock(m_shared->m_mutex);
        for (Item &item : items)
            m_shared->m_waiting.push_back(std::move(item));
    }
    m_shared->beginWhatFits();
}

qsizetype SmallFileQueue::waiting() const
{
    std::lock_guard lock(m_shared->m_mutex);
    return qsizetype(m_shared->m_waiting.size());
}

void SmallFileQueue::handedBackEnded()
{
    {
        std::lock_guard lock(m_shared->m_mutex);
        // A handed-back file's place is freed only here, because ended() left m_running unchanged
        // for it.
        --m_shared->m_running;
    }
    m_shared->beginWhatFits();
}

void SmallFileQueue::cancel()
{
    std::vector<std::shared_ptr<SmallFileUpload>> inFlight;
    bool wake = false;
    {
        std::lock_guard lock(m_shared->m_mutex);
        m_shared->m_cancelled = true;
        for (Item &item : m_shared->m_waiting) {
            SmallFileUpload::Outcome outcome;
            // The outcome keeps its default end, failed, and carries a CancellationError.
            outcome.failure = std::make_exception_ptr(CancellationError());
            m_shared->m_news.ended.push_back({item.index, std::move(outcome)});
        }
        // A wake is posted only when News gained entries.
        if (!m_shared->m_waiting.empty())
            wake = std::exchange(m_shared->m_wakeNeeded, false);
        m_shared->m_waiting.clear();
        // Strong references are taken under the lock and cancelled after it is released. An upload
        // already destroyed is skipped.
        for (const auto &[index, upload] : m_shared->m_inFlight) {
            if (auto running = upload.lock())
                inFlight.push_back(std::move(running));
        }
    }
    for (const auto &upload : inFlight)
        upload->cancel();
    if (wake)
        m_shared->m_wake();
}

SmallFileQueue::News SmallFileQueue::takeNews()
{
    std::lock_guard lock(m_shared->m_mutex);
    // Hands over all gathered news and leaves both lists empty. m_wakeNeeded is left for the pace
    // timer to set.
    return std::exchange(m_shared->m_news, {});
}
