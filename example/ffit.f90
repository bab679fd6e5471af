! A straight line y = offset + slope * x fitted to eight points by
! chi-square, from Fortran through the C interface of vdlib.h (bind(C)
! interface blocks).  The engine's reports go to the file ffit.log: the
! engine writes through C streams, which must not share standard output with
! Fortran's own buffered unit.  The fitted values are printed in the same
! form as the C and C++ versions of this program (cfit.c, cppfit.cpp).
module ffitdata
    use, intrinsic :: iso_c_binding
    implicit none
    integer, parameter :: npoints = 8
    real(c_double), parameter :: xs(npoints) = [0d0, 1d0, 2d0, 3d0, 4d0, 5d0, 6d0, 7d0]
    real(c_double), parameter :: ys(npoints) = &
        [1.12d0, 2.89d0, 5.21d0, 6.87d0, 9.13d0, 10.95d0, 13.10d0, 14.86d0]
    real(c_double), parameter :: sigmas(npoints) = &
        [0.2d0, 0.2d0, 0.3d0, 0.2d0, 0.3d0, 0.2d0, 0.3d0, 0.2d0]
contains
    ! chi-square = sum ((y - offset - slope x) / sigma)^2; the derivatives
    ! when the engine asks for them (iflag 2).
    subroutine chisq(npar, grad, fval, xval, iflag, userarg) bind(C)
        integer(c_int), value :: npar, iflag
        real(c_double), intent(inout) :: grad(*)
        real(c_double), intent(out) :: fval
        real(c_double), intent(in) :: xval(*)
        type(c_ptr), value :: userarg
        real(c_double) :: f, g1, g2, r
        integer :: i
        f = 0
        g1 = 0
        g2 = 0
        do i = 1, npoints
            r = (ys(i) - xval(1) - xval(2) * xs(i)) / sigmas(i)
            f = f + r * r
            g1 = g1 - 2 * r / sigmas(i)
            g2 = g2 - 2 * r * xs(i) / sigmas(i)
        end do
        if (iflag == 2) then
            grad(1) = g1
            grad(2) = g2
        end if
        fval = f
    end subroutine chisq
end module ffitdata

program ffit
    use, intrinsic :: iso_c_binding
    use ffitdata
    implicit none
    interface
        subroutine vdinit(unitin, unitout, unitsave) bind(C, name='vdinit')
            import :: c_int
            integer(c_int), value :: unitin, unitout, unitsave
        end subroutine vdinit
        subroutine vdseti(title) bind(C, name='vdseti')
            import :: c_char
            character(kind=c_char), intent(in) :: title(*)
        end subroutine vdseti
        subroutine vdparm(parno, name, value, step, lower, upper, errflag) bind(C, name='vdparm')
            import :: c_int, c_char, c_double
            integer(c_int), value :: parno
            character(kind=c_char), intent(in) :: name(*)
            real(c_double), value :: value, step
            real(c_double), intent(inout) :: lower, upper
            integer(c_int), intent(out) :: errflag
        end subroutine vdparm
        subroutine vdexcm(fcn, command, args, nargs, errflag, userarg) bind(C, name='vdexcm')
            import :: c_funptr, c_char, c_double, c_int, c_ptr
            type(c_funptr), value :: fcn
            character(kind=c_char), intent(in) :: command(*)
            real(c_double), intent(in) :: args(*)
            integer(c_int), value :: nargs
            integer(c_int), intent(out) :: errflag
            type(c_ptr), value :: userarg
        end subroutine vdexcm
        subroutine vdpout(parno, name, namelen, value, error, lower, upper, other) &
            bind(C, name='vdpout')
            import :: c_int, c_char, c_double
            integer(c_int), value :: parno, namelen
            character(kind=c_char), intent(out) :: name(*)
            real(c_double), intent(out) :: value, error, lower, upper
            integer(c_int), intent(out) :: other
        end subroutine vdpout
        subroutine vdemat(emat, ndim) bind(C, name='vdemat')
            import :: c_double, c_int
            real(c_double), intent(inout) :: emat(*)
            integer(c_int), value :: ndim
        end subroutine vdemat
        integer(c_int) function vdopen(unit, path, mode) bind(C, name='vdopen')
            import :: c_int, c_char
            integer(c_int), value :: unit
            character(kind=c_char), intent(in) :: path(*), mode(*)
        end function vdopen
        integer(c_int) function vdclose(unit) bind(C, name='vdclose')
            import :: c_int
            integer(c_int), value :: unit
        end function vdclose
    end interface

    real(c_double) :: none, value, error, lower, upper, cov(2, 2), noargs(1)
    character(kind=c_char) :: name(11)
    character(len=10) :: label
    integer(c_int) :: err, other
    integer :: k, j

    if (vdopen(20_c_int, 'ffit.log'//c_null_char, 'w'//c_null_char) /= 0) stop 1
    call vdinit(5_c_int, 20_c_int, 7_c_int)
    call vdseti('Straight line, eight points'//c_null_char)
    none = 0
    call vdparm(1_c_int, 'offset'//c_null_char, 0d0, 0.1d0, none, none, err)
    if (err /= 0) stop 1
    call vdparm(2_c_int, 'slope'//c_null_char, 1d0, 0.1d0, none, none, err)
    if (err /= 0) stop 1

    noargs = 0
    call vdexcm(c_funloc(chisq), 'MIGRAD'//c_null_char, noargs, 0_c_int, err, c_null_ptr)
    write (*, '(A,I0)') 'status ', err
    do k = 1, 2
        call vdpout(int(k, c_int), name, 10_c_int, value, error, lower, upper, other)
        do j = 1, 10
            label(j:j) = name(j)
        end do
        write (*, '(A10,1X,F14.8,1X,F14.8)') label, value, error
    end do
    cov = 0
    call vdemat(cov, 2_c_int)
    write (*, '(A,3(1X,F14.8))') 'covariance', cov(1, 1), cov(2, 1), cov(2, 2)
    if (vdclose(20_c_int) /= 0) stop 1
    if (err /= 0) stop 1
end program ffit
