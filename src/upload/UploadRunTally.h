#pragma once

#include <QtGlobal>
#include <algorithm>

// The files of one run so far: how many it was given (those waiting when it
// began and those queued while it uploaded), how many arrived and how many
// ended without arriving (failed or cancelled). Each file counts once, however
// often it was queued into the run, by how its latest queueing ended (see
// UploadRunFiles). It tells how a run ended: a run that completes with a file
// missing ended short, whatever its state says.
struct UploadRunTally
{
    // The run counted (runs are numbered from 1); 0 before the first.
    quint64 run = 0;
    qint64 given = 0;
    // The total a run announced it waits for (known-total mode), when larger.
    qint64 expected = 0;
    qint64 arrived = 0;
    qint64 notArrived = 0;

    // The files the run is to deliver: the ones it was given, or the ones it
    // announced when more were expected than ever came.
    qint64 total() const { return std::max(given, expected); }
    bool allArrived() const { return arrived >= total(); }
    // Every file given has ended, one way or the other.
    bool allEnded() const { return arrived + notArrived >= given; }

    bool operator==(const UploadRunTally &) const = default;
};
