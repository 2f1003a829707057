# Threads with a shared queue, regular expressions, loadable modules, a timer signal and a child process.
use strict;
use warnings;
use threads;
use Thread::Queue;
use Digest::SHA 'sha256_hex';
use POSIX 'strftime';
use Time::HiRes 'ualarm';

# Before the threads: qemu-i386 returns from a handler with the thread-local storage of the newest thread.
eval {
    local $SIG{ALRM} = sub { die "timer\n" };
    ualarm 20000;
    1 while 1;
};
print $@, `echo child`;

open my $text, '<', 'text' or die "cannot open text: $!";
my @lines = map { scalar <$text> } 1 .. 10000;
my $queue = Thread::Queue->new(@lines);
$queue->end;

sub sum_queued_lines {
    my $sum = 0;
    while (defined(my $line = $queue->dequeue)) {
        $sum += $1 * $2 if $line =~ /^(\d+) \w+ (\d+)/;
    }
    return $sum;
}

my $total = 0;
$total += $_->join for map { threads->create(\&sum_queued_lines) } 1 .. 4;
print "$total\n", sha256_hex(sort @lines), "\n", strftime("%F %T\n", gmtime 1e9);
