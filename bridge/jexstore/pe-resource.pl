#!/usr/bin/perl
# pe-resource.pl PE TYPE ID OUT -- writes the bytes of one resource of a
# Windows PE file (TYPE a resource type name, ID a numeric resource id, the
# first language) to OUT.  The build takes the standard OLE type library out
# of the system's copy of it this way, for the IDL compiler to import.
use strict;
use warnings;

my ($pe, $type, $id, $out) = @ARGV;
die "usage: pe-resource.pl PE TYPE ID OUT\n" unless defined $out;
open(my $in, '<:raw', $pe) or die "$pe: $!\n";
my $b = do { local $/; <$in> };
close $in;

my $lfanew = unpack('V', substr($b, 0x3c, 4));
die "$pe: not a PE file\n" unless substr($b, $lfanew, 4) eq "PE\0\0";
my ($sections, $optional) = unpack('v x12 v', substr($b, $lfanew + 6, 16));
my $table = $lfanew + 24 + $optional;
my (@map, $rsrc);
for my $i (0 .. $sections - 1) {
    my ($name, $vsize, $va, $rawsize, $rawptr) = unpack('a8 V V V V', substr($b, $table + 40 * $i, 24));
    push @map, [$va, $vsize > $rawsize ? $vsize : $rawsize, $rawptr];
    $rsrc = $rawptr if $name =~ /^\.rsrc/;
}
die "$pe: no resources\n" unless defined $rsrc;

# The entries of a resource directory: [name or id, offset].
sub entries {
    my ($dir) = @_;
    my ($named, $ids) = unpack('v v', substr($b, $rsrc + $dir + 12, 4));
    return map { [unpack('V V', substr($b, $rsrc + $dir + 16 + 8 * $_, 8))] } 0 .. $named + $ids - 1;
}
sub name_of {
    my ($n) = @_;
    return undef unless $n & 0x80000000;
    my $at = $rsrc + ($n & 0x7fffffff);
    my $length = unpack('v', substr($b, $at, 2));
    return pack('U*', unpack('v*', substr($b, $at + 2, 2 * $length)));
}
my ($t) = grep { (name_of($_->[0]) // '') eq $type } entries(0) or die "$pe: no $type resource\n";
my ($r) = grep { $_->[0] == $id } entries($t->[1] & 0x7fffffff) or die "$pe: no $type $id\n";
my ($language) = entries($r->[1] & 0x7fffffff);
my ($rva, $size) = unpack('V V', substr($b, $rsrc + $language->[1], 8));
my ($section) = grep { $rva >= $_->[0] && $rva < $_->[0] + $_->[1] } @map or die "$pe: bad resource\n";
open(my $o, '>:raw', $out) or die "$out: $!\n";
print $o substr($b, $rva - $section->[0] + $section->[2], $size);
close $o;
