! Prints the reference table of fixed-format fields that test_format.cpp
! checks the C++ formatter against: what gfortran writes for Iw, Fw.d, Ew.d,
! Gw.d and Aw on a set of chosen and pseudo-random values.
!
! Regenerate the committed table with
!   gfortran -o /tmp/fmtgen tests/fmtgen.f90 && /tmp/fmtgen > tests/fixtures/fmt_table.txt
!
! One row per field:
!   F|E|G  w d <bits of the double, 16 hex digits> <value, readable> |field|
!   I      w 0 <integer> |field|
!   A      w 0 [text] |field|
! The hex bits are what the test reads, so it formats exactly the double that
! gfortran formatted; the readable value is only for people.  The field is
! everything between the first '|' after the value and the last '|'.
program fmtgen
    use, intrinsic :: ieee_arithmetic, only: ieee_value, ieee_positive_inf, &
                                             ieee_negative_inf, ieee_quiet_nan
    implicit none
    integer, parameter :: dp = kind(1d0)
    integer, parameter :: maxv = 200

    ! Descriptors the engine's reports use; they get the full value list.
    character, parameter :: ukind(28) = [ &
        'G', 'G', 'G', 'G', 'G', 'G', 'G', 'G', &
        'E', 'E', 'E', 'E', 'E', 'E', 'E', 'E', 'E', 'E', &
        'F', 'F', 'F', 'F', 'F', 'F', 'F', 'F', 'F', 'F']
    integer, parameter :: uw(28) = [10, 10, 11, 12, 12, 13, 14, 15, &
                                    9, 10, 10, 11, 11, 12, 12, 13, 14, 14, &
                                    5, 6, 6, 7, 8, 9, 10, 10, 10, 10]
    integer, parameter :: ud(28) = [2, 3, 4, 4, 5, 5, 5, 7, &
                                    2, 2, 3, 3, 4, 4, 5, 5, 5, 7, &
                                    1, 1, 2, 2, 3, 3, 2, 3, 4, 5]

    ! Narrow fields where leading zeros are dropped or nothing fits.
    character, parameter :: nkind(14) = ['F', 'F', 'F', 'F', 'F', 'F', &
                                         'E', 'E', 'E', 'E', 'G', 'G', 'G', 'G']
    integer, parameter :: nw(14) = [1, 2, 3, 3, 4, 4, 5, 6, 7, 8, 5, 6, 7, 8]
    integer, parameter :: nd(14) = [0, 0, 1, 2, 2, 3, 1, 1, 2, 2, 1, 1, 2, 2]

    real(dp) :: full(maxv), short(maxv), x
    integer :: nfull, nshort
    integer(8) :: seed
    integer :: i, j, k, w, d, gi, ei, fi

    real(dp) :: pinf, ninf, qnan

    pinf = ieee_value(1.0_dp, ieee_positive_inf)
    ninf = ieee_value(1.0_dp, ieee_negative_inf)
    qnan = ieee_value(1.0_dp, ieee_quiet_nan)

    ! Values for every descriptor: zeros, ties, the edges of the fixed form,
    ! overflow of the field and of the exponent, and the non-finite ones.
    nshort = 0
    call add(short, nshort, [0.0_dp, -0.0_dp, 0.125_dp, 0.375_dp, 2.5_dp, -2.5_dp, &
                             0.1_dp, nearest(0.1_dp, -1.0_dp), 0.099999_dp, 0.95_dp, &
                             9.5_dp, 1e-100_dp, 1.23e150_dp, -5e-310_dp, huge(1.0_dp), &
                             pinf, ninf, qnan])

    ! The engine's own descriptors see more: every tie and rounding edge.
    nfull = 0
    call add(full, nfull, short(1:nshort))
    call add(full, nfull, [1.0_dp, -1.0_dp, 0.625_dp, 0.875_dp, 0.5_dp, 1.5_dp, 3.5_dp, &
                           0.25_dp, 0.75_dp, 12.5_dp, 1234.5_dp, 0.0625_dp, -0.375_dp, &
                           0.05_dp, 0.15_dp, 0.35_dp, 0.45_dp, 2.675_dp, 1.005_dp, &
                           0.0999999_dp, 9.99995_dp, 99.9995_dp, 999999.5_dp, -0.95_dp, &
                           nearest(0.1_dp, 1.0_dp), 0.09995_dp, 0.0995_dp, 0.09949_dp, &
                           10.0_dp, 100.0_dp, 1000.0_dp, 1e4_dp, 1e5_dp, 1e6_dp, 1e7_dp, &
                           99.5_dp, 999.5_dp, 9999.5_dp, 99999.5_dp, 9.9999_dp, &
                           1e300_dp, -1e-100_dp, -1.23e150_dp, 5e-310_dp, tiny(1.0_dp), &
                           transfer(1_8, 1.0_dp), -huge(1.0_dp), 1e-10_dp, 1e10_dp, &
                           123.456_dp, -123.456_dp, 3.141592653589793_dp, &
                           -2.718281828459045_dp, -0.001_dp, -0.004_dp, -0.005_dp, &
                           -0.0049_dp, 0.0051_dp, 1e99_dp, 9.99999e98_dp, 9.9999e99_dp, &
                           1e-99_dp, 9.99e-100_dp, 0.99999e-99_dp, 1.0e-101_dp, &
                           6.02214076e23_dp, -1.602176634e-19_dp, 0.3333333333333333_dp, &
                           -0.6666666666666666_dp, 65536.0_dp, 0.001_dp, 12345.678_dp])

    do i = 1, size(ukind)
        do j = 1, nfull
            call row(ukind(i), uw(i), ud(i), full(j))
        end do
    end do

    do i = 1, size(nkind)
        do j = 1, nshort
            call row(nkind(i), nw(i), nd(i), short(j))
        end do
        call row(nkind(i), nw(i), nd(i), 1.0_dp)
        call row(nkind(i), nw(i), nd(i), -1.0_dp)
        call row(nkind(i), nw(i), nd(i), 0.4_dp)
        call row(nkind(i), nw(i), nd(i), -0.4_dp)
    end do

    ! Grids: Ew.d and Gw.d for w 9..15, d 2..7; Fw.d for w 5..12, d 0..5.
    ! Besides the short list each gets the values at its own switch points.
    do w = 9, 15
        do d = 2, 7
            if (used('E', w, d)) cycle
            call grid('E', w, d)
        end do
    end do
    do w = 9, 15
        do d = 2, 7
            if (used('G', w, d)) cycle
            call grid('G', w, d)
        end do
    end do
    do w = 5, 12
        do d = 0, 5
            if (used('F', w, d)) cycle
            call grid('F', w, d)
        end do
    end do
    ! The engine's descriptors get the switch points too.
    do i = 1, size(ukind)
        call edges(ukind(i), uw(i), ud(i))
    end do

    ! Pseudo-random values over many magnitudes, each through a few of the
    ! grid descriptors in turn.  A fixed-seed generator keeps the table the
    ! same from one gfortran to the next.
    seed = 20240611_8
    do i = 0, 299
        k = floor(uniform() * 41) - 20
        if (uniform() < 0.1_dp) k = floor(uniform() * 600) - 310
        x = (1.0_dp + 9.0_dp * uniform()) * 10.0_dp**k
        if (uniform() < 0.35_dp) x = -x
        gi = mod(i, 42)
        ei = mod(i * 7, 42)
        call row('G', 9 + gi / 6, 2 + mod(gi, 6), x)
        call row('E', 9 + ei / 6, 2 + mod(ei, 6), x)
        j = mod(i * 5, 28)
        call row(ukind(j + 1), uw(j + 1), ud(j + 1), x)
        ! A fixed field is mostly asterisks or zeros at random magnitudes;
        ! draw its value from the range it can show.
        fi = mod(i * 11, 48)
        w = 5 + fi / 6
        d = mod(fi, 6)
        k = floor(uniform() * w) - d - 1
        x = (1.0_dp + 9.0_dp * uniform()) * 10.0_dp**k
        if (uniform() < 0.35_dp) x = -x
        call row('F', w, d, x)
    end do

    ! Integers.
    do w = 1, 11
        call irows(w)
    end do
    call irow(20, huge(1_8))
    call irow(20, -huge(1_8) - 1_8)
    call irow(19, -huge(1_8) - 1_8)
    call irow(19, huge(1_8))

    ! Text.
    do w = 1, 12, 3
        call arow(w, '')
        call arow(w, 'x')
        call arow(w, 'abc')
        call arow(w, 'PARAMETER')
        call arow(w, ' lead and trail ')
    end do

contains

    subroutine add(list, n, vals)
        real(dp), intent(inout) :: list(:)
        integer, intent(inout) :: n
        real(dp), intent(in) :: vals(:)
        list(n + 1:n + size(vals)) = vals
        n = n + size(vals)
    end subroutine add

    logical function used(k, w, d)
        character, intent(in) :: k
        integer, intent(in) :: w, d
        integer :: i
        used = .false.
        do i = 1, size(ukind)
            if (ukind(i) == k .and. uw(i) == w .and. ud(i) == d) used = .true.
        end do
    end function used

    subroutine grid(k, w, d)
        character, intent(in) :: k
        integer, intent(in) :: w, d
        integer :: j
        do j = 1, nshort
            call row(k, w, d, short(j))
        end do
        call edges(k, w, d)
    end subroutine grid

    ! Values at the edges that depend on the descriptor.
    subroutine edges(k, w, d)
        character, intent(in) :: k
        integer, intent(in) :: w, d
        real(dp) :: t, b
        integer :: e
        character(32) :: str
        if (k == 'F') then
            ! Largest magnitude that fits, with and without a sign, and the
            ! half unit in the last place.
            t = 10.0_dp**(w - d - 1)
            call row(k, w, d, t)
            call row(k, w, d, t - 0.5_dp * 10.0_dp**(-d))
            call row(k, w, d, t - 10.0_dp**(-d))
            call row(k, w, d, -(t / 10 - 0.5_dp * 10.0_dp**(-d)))
            call row(k, w, d, -(t / 10 - 10.0_dp**(-d)))
            call row(k, w, d, 0.5_dp * 10.0_dp**(-d))
            call row(k, w, d, -0.5_dp * 10.0_dp**(-d))
            call row(k, w, d, 1.5_dp * 10.0_dp**(-d))
        else
            ! Upper switch of G at 10^d - 1/2 (a tie, exact in binary) and
            ! the lower one at 0.1 - 1/2 10^-(d+1).
            t = 10.0_dp**d
            call row(k, w, d, t - 0.5_dp)
            call row(k, w, d, nearest(t - 0.5_dp, -1.0_dp))
            call row(k, w, d, nearest(t - 0.5_dp, 1.0_dp))
            call row(k, w, d, -nearest(t - 0.5_dp, -1.0_dp))
            call row(k, w, d, t)
            call row(k, w, d, t / 10)
            b = 0.1_dp - 0.5_dp * 10.0_dp**(-d - 1)
            call row(k, w, d, b)
            call row(k, w, d, b * (1 + 1e-12_dp))
            call row(k, w, d, b * (1 - 1e-12_dp))
        end if
        if (k == 'G') then
            ! The decimal ties 10^e - 1/2 10^(e-d) inside the fixed range
            ! (0.95, 9.95, 99.95, ... for d = 2): their doubles lie next to
            ! gfortran's computed thresholds between decades.
            do e = 0, d - 1
                write (str, '(A,"5E",I0)') repeat('9', d), e - d - 1
                read (str, *) t
                call row(k, w, d, t)
                call row(k, w, d, nearest(t, -1.0_dp))
                call row(k, w, d, nearest(t, 1.0_dp))
            end do
        end if
    end subroutine edges

    subroutine row(k, w, d, x)
        character, intent(in) :: k
        integer, intent(in) :: w, d
        real(dp), intent(in) :: x
        character(32) :: fm
        character(64) :: field
        write (fm, '("(",A,I0,".",I0,")")') k, w, d
        write (field, fm) x
        write (*, '(A,1X,I0,1X,I0,1X,Z16.16,1X,ES24.16E3,1X,"|",A,"|")') &
            k, w, d, transfer(x, 1_8), x, field(1:w)
    end subroutine row

    subroutine irows(w)
        integer, intent(in) :: w
        integer(8), parameter :: iv(18) = [0_8, 1_8, -1_8, 7_8, -7_8, 9_8, 10_8, -10_8, &
                                           99_8, -99_8, 100_8, 12345_8, -12345_8, &
                                           2147483647_8, -2147483648_8, 9999999999_8, &
                                           -999999999_8, 99999999999_8]
        integer :: j
        do j = 1, size(iv)
            call irow(w, iv(j))
        end do
    end subroutine irows

    subroutine irow(w, v)
        integer, intent(in) :: w
        integer(8), intent(in) :: v
        character(32) :: fm
        character(64) :: field
        write (fm, '("(I",I0,")")') w
        write (field, fm) v
        write (*, '(A,1X,I0,1X,I0,1X,I0,1X,"|",A,"|")') 'I', w, 0, v, field(1:w)
    end subroutine irow

    subroutine arow(w, s)
        integer, intent(in) :: w
        character(*), intent(in) :: s
        character(32) :: fm
        character(64) :: field
        write (fm, '("(A",I0,")")') w
        write (field, fm) s
        write (*, '(A,1X,I0,1X,I0,1X,"[",A,"]",1X,"|",A,"|")') 'A', w, 0, s, field(1:w)
    end subroutine arow

    ! Park-Miller minimal standard generator: exact in 64-bit integers.
    real(dp) function uniform()
        seed = mod(48271_8 * seed, 2147483647_8)
        uniform = real(seed, dp) / 2147483647.0_dp
    end function uniform

end program fmtgen
